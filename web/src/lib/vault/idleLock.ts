/**
 * Locks the credential vault after 15 minutes without input while it is unlocked, with a warning
 * during the last minute. One state for the whole page, shared by every caller of `useIdleLock`.
 *
 * The vault's unlocked flag and the lock action come from a `VaultLockSource`. The terminal store
 * binds itself with `bindVaultLockSource` (its lock also disconnects every pane). Until then the
 * built-in source is used: a flag set through `setVaultUnlocked`, locked with `vault_lock`.
 */
import { useEffect, useSyncExternalStore } from "react";
import { isDesktop } from "../bridge";
import { vaultLock } from "../commands/vault";

export const IDLE_LOCK_MS = 900_000;
export const IDLE_WARNING_MS = 60_000;
const WARNING_SECONDS = Math.round(IDLE_WARNING_MS / 1000);

export interface VaultLockSource {
  isUnlocked(): boolean;
  /** Calls `onChange` after any change that may have moved the unlocked flag. */
  subscribe(onChange: () => void): () => void;
  /** Locks the vault; never rejects. */
  lockVault(): Promise<void>;
}

export interface IdleLockSnapshot {
  warning: boolean;
  secondsLeft: number;
}

// The built-in source.
let builtinUnlocked = false;
const builtinSubscribers = new Set<() => void>();

/** Tells the built-in source whether the backend's vault is unlocked. */
export function setVaultUnlocked(unlocked: boolean): void {
  if (builtinUnlocked === unlocked) return;
  builtinUnlocked = unlocked;
  for (const fn of [...builtinSubscribers]) fn();
}

const builtinSource: VaultLockSource = {
  isUnlocked: () => builtinUnlocked,
  subscribe(onChange) {
    builtinSubscribers.add(onChange);
    return () => builtinSubscribers.delete(onChange);
  },
  async lockVault() {
    try {
      await vaultLock();
    } catch {
      // The view locks all the same.
    }
    setVaultUnlocked(false);
  },
};

// Module state.
let source: VaultLockSource = builtinSource;
let sourceUnsubscribe: (() => void) | null = null;
let lastSeenUnlocked = false;
let armed = false;
let listening = false;
let warningTimer: ReturnType<typeof setTimeout> | null = null;
let lockTimer: ReturnType<typeof setTimeout> | null = null;
let countdown: ReturnType<typeof setInterval> | null = null;
let snapshot: IdleLockSnapshot = { warning: false, secondsLeft: WARNING_SECONDS };
const subscribers = new Set<() => void>();

function publish(next: IdleLockSnapshot): void {
  snapshot = next;
  for (const fn of [...subscribers]) fn();
}

function clearTimers(): void {
  if (warningTimer !== null) clearTimeout(warningTimer);
  if (lockTimer !== null) clearTimeout(lockTimer);
  if (countdown !== null) clearInterval(countdown);
  warningTimer = lockTimer = countdown = null;
}

function hideWarning(): void {
  if (snapshot.warning) publish({ ...snapshot, warning: false });
}

function onWarning(): void {
  warningTimer = null;
  publish({ warning: true, secondsLeft: WARNING_SECONDS });
  countdown = setInterval(() => {
    publish({ ...snapshot, secondsLeft: Math.max(0, snapshot.secondsLeft - 1) });
  }, 1000);
}

function onLock(): void {
  clearTimers();
  hideWarning();
  void source.lockVault();
}

/** Starts the 15 minutes again (activity, or the user asking to stay unlocked). */
export function resetIdleTimer(): void {
  clearTimers();
  hideWarning();
  if (!armed) return;
  warningTimer = setTimeout(onWarning, IDLE_LOCK_MS - IDLE_WARNING_MS);
  lockTimer = setTimeout(onLock, IDLE_LOCK_MS);
}

// A key press always counts; a mouse movement only until the warning shows.
const onKeyDown = () => resetIdleTimer();
const onMouseMove = () => {
  if (!snapshot.warning) resetIdleTimer();
};

function arm(unlocked: boolean): void {
  lastSeenUnlocked = unlocked;
  armed = unlocked && isDesktop();
  if (armed) {
    if (!listening) {
      window.addEventListener("keydown", onKeyDown);
      window.addEventListener("mousemove", onMouseMove);
      listening = true;
    }
    resetIdleTimer();
  } else {
    clearTimers();
    if (listening) {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("mousemove", onMouseMove);
      listening = false;
    }
    hideWarning();
  }
}

function followSource(): void {
  if (sourceUnsubscribe) return;
  sourceUnsubscribe = source.subscribe(() => {
    const unlocked = source.isUnlocked();
    if (unlocked !== lastSeenUnlocked) arm(unlocked);
  });
}

/** Makes `next` the vault the idle lock watches and locks. */
export function bindVaultLockSource(next: VaultLockSource): void {
  sourceUnsubscribe?.();
  sourceUnsubscribe = null;
  source = next;
  followSource();
  arm(source.isUnlocked());
}

/** Back to the state of a fresh page: built-in source, vault locked, no timers or listeners. */
export function resetIdleLock(): void {
  sourceUnsubscribe?.();
  sourceUnsubscribe = null;
  source = builtinSource;
  builtinUnlocked = false;
  arm(false);
  publish({ warning: false, secondsLeft: WARNING_SECONDS });
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

const getSnapshot = () => snapshot;

export interface IdleLock extends IdleLockSnapshot {
  stayUnlocked: () => void;
}

/**
 * The idle lock's state; re-renders the caller when it changes. Mounting applies the vault's
 * current flag, so it also restarts the idle time of an unlocked vault.
 */
export function useIdleLock(): IdleLock {
  const state = useSyncExternalStore(subscribe, getSnapshot);
  useEffect(() => {
    followSource();
    arm(source.isUnlocked());
  }, []);
  return { ...state, stayUnlocked: resetIdleTimer };
}
