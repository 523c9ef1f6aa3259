import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeIpc } from "../../test/fakeIpc";
import {
  IDLE_LOCK_MS,
  IDLE_WARNING_MS,
  bindVaultLockSource,
  resetIdleLock,
  setVaultUnlocked,
  useIdleLock,
  type IdleLock,
} from "./idleLock";

let seen: IdleLock;
function Probe() {
  seen = useIdleLock();
  return null;
}

const WARN_AT = IDLE_LOCK_MS - IDLE_WARNING_MS;
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const key = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
const mouse = () => act(() => void window.dispatchEvent(new MouseEvent("mousemove")));
const vaultLocks = (ipc: ReturnType<typeof installFakeIpc>) => ipc.calls.filter((c) => c.cmd === "vault_lock").length;

function unlockedDesktop() {
  const ipc = installFakeIpc({ vault_lock: () => null });
  render(<Probe />);
  act(() => setVaultUnlocked(true));
  return ipc;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetIdleLock();
});
afterEach(() => {
  resetIdleLock();
  vi.useRealTimers();
});

describe("idle lock", () => {
  it("warns after 840 s, counts down once a second to 0, locks once at 900 s and disarms", async () => {
    const ipc = unlockedDesktop();
    advance(WARN_AT - 1);
    expect(seen.warning).toBe(false);
    advance(1);
    expect(seen).toMatchObject({ warning: true, secondsLeft: 60 });
    advance(1000);
    expect(seen.secondsLeft).toBe(59);
    advance(58_999);
    expect(seen.secondsLeft).toBe(1);
    expect(vaultLocks(ipc)).toBe(0);
    advance(1);
    await act(async () => {});
    expect(seen.warning).toBe(false);
    expect(vaultLocks(ipc)).toBe(1);
    // Disarmed: more time and more input lock nothing further.
    key();
    advance(IDLE_LOCK_MS * 2);
    expect(vaultLocks(ipc)).toBe(1);
  });

  it.each([
    ["a key press", key],
    ["a mouse movement", mouse],
    ["stayUnlocked", () => act(() => seen.stayUnlocked())],
  ])("before the warning, %s restarts the full 15 minutes", (_name, activity) => {
    const ipc = unlockedDesktop();
    advance(WARN_AT - 1000);
    activity();
    advance(WARN_AT - 1);
    expect(seen.warning).toBe(false);
    advance(1);
    expect(seen.warning).toBe(true);
    expect(vaultLocks(ipc)).toBe(0);
  });

  it.each([
    ["a key press hides it and restarts the 15 minutes", key, false],
    ["stayUnlocked hides it and restarts the 15 minutes", () => act(() => seen.stayUnlocked()), false],
    ["a mouse movement leaves the countdown running", mouse, true],
  ])("during the warning, %s", (_name, activity, stillWarning) => {
    const ipc = unlockedDesktop();
    advance(WARN_AT + 5000);
    expect(seen).toMatchObject({ warning: true, secondsLeft: 55 });
    activity();
    expect(seen.warning).toBe(stillWarning);
    if (stillWarning) {
      advance(1000);
      expect(seen.secondsLeft).toBe(54);
    } else {
      advance(WARN_AT - 1);
      expect(seen.warning).toBe(false);
      advance(1);
      expect(seen).toMatchObject({ warning: true, secondsLeft: 60 });
      expect(vaultLocks(ipc)).toBe(0);
    }
  });

  it("locking by hand during the warning clears the timers and hides it", () => {
    const ipc = unlockedDesktop();
    advance(WARN_AT);
    expect(seen.warning).toBe(true);
    act(() => setVaultUnlocked(false));
    expect(seen.warning).toBe(false);
    advance(IDLE_LOCK_MS);
    expect(vaultLocks(ipc)).toBe(0);
  });

  it("a failing vault_lock still locks the view", async () => {
    const ipc = installFakeIpc({
      vault_lock: () => {
        throw "database is locked";
      },
    });
    render(<Probe />);
    act(() => setVaultUnlocked(true));
    advance(IDLE_LOCK_MS);
    await act(async () => {});
    expect(seen.warning).toBe(false);
    expect(vaultLocks(ipc)).toBe(1);
    advance(IDLE_LOCK_MS);
    expect(vaultLocks(ipc)).toBe(1);
  });

  it.each([
    ["never unlocked, in the desktop", true, false],
    ["unlocked, in a plain browser", false, true],
  ])("%s: no timers, input does nothing", (_name, desktop, unlocked) => {
    const ipc = desktop ? installFakeIpc({ vault_lock: () => null }) : null;
    render(<Probe />);
    act(() => setVaultUnlocked(unlocked));
    key();
    expect(vi.getTimerCount()).toBe(0);
    advance(IDLE_LOCK_MS * 2);
    expect(seen.warning).toBe(false);
    expect(ipc?.calls ?? []).toEqual([]);
  });

  it("follows a bound vault source and locks through it", async () => {
    installFakeIpc({});
    let unlocked = true;
    const subscribers = new Set<() => void>();
    const lockVault = vi.fn(async () => {
      unlocked = false;
      subscribers.forEach((fn) => fn());
    });
    render(<Probe />);
    act(() =>
      bindVaultLockSource({
        isUnlocked: () => unlocked,
        subscribe: (fn) => (subscribers.add(fn), () => subscribers.delete(fn)),
        lockVault,
      }),
    );
    // Second user of the hook mounting while unlocked restarts the idle time.
    advance(WARN_AT);
    expect(seen.warning).toBe(true);
    render(<Probe />);
    expect(seen.warning).toBe(false);
    advance(IDLE_LOCK_MS);
    await act(async () => {});
    expect(lockVault).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
