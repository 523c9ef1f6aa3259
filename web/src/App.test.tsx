import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import "./i18n";
import { App } from "./App";
import { installFakeIpc, type CommandHandler } from "./test/fakeIpc";
import { useWorkerPanel } from "./shell/workerPanel";
import { MODE_KEY, storedMode, useModeStore } from "./stores/modeStore";
import { initialInterfaceState, useInterfaceStore } from "./stores/interfaceStore";
import { resetIdleLock } from "./lib/vault/idleLock";

vi.mock("./lib/vendor/database", () => ({ refreshVendorDatabase: vi.fn(async () => {}) }));
const { refreshVendorDatabase } = await import("./lib/vendor/database");

const ID = "0123456789abcdef0123456789abcdef";
const KEY = "Zm9vYmFyLWJhei1xdXV4LXdpYmJsZS13b2JibGUtMTI"; // 43 Base64url characters
const LINK = `kvel://check?id=${ID}&v=1#k=${KEY}`;

let where = "";
function Where() {
  where = useLocation().pathname;
  return null;
}

function renderApp(path = "/") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <App />
      <Where />
    </MemoryRouter>,
  );
}

/** A desktop with the commands every start makes; `extra` adds or replaces handlers. */
function desktop(extra: Record<string, CommandHandler> = {}) {
  return installFakeIpc({
    "plugin:deep-link|get_current": () => null,
    "plugin:updater|check": () => null,
    is_npcap_available: () => true,
    list_interfaces: () => [],
    ...extra,
  });
}

const settle = () => act(async () => {});

beforeEach(() => {
  useModeStore.setState({ mode: "guided" });
  useWorkerPanel.setState({ workerPanelOpen: false, workerSession: null });
  useInterfaceStore.setState(initialInterfaceState);
  resetIdleLock();
  vi.mocked(refreshVendorDatabase).mockClear();
});
afterEach(() => vi.restoreAllMocks());

describe("mode", () => {
  it.each([
    ["pro", "pro"],
    ["guided", "guided"],
    ["Pro", "guided"],
    [null, "guided"],
  ])("stored %s shows the %s shell", (stored, shell) => {
    if (stored !== null) localStorage.setItem(MODE_KEY, stored);
    useModeStore.setState({ mode: storedMode() });
    renderApp("/");
    const advanced = screen.queryByRole("button", { name: /Advanced/ });
    const simple = screen.queryByRole("button", { name: /Simple/ });
    expect(shell === "guided" ? advanced : simple).not.toBeNull();
    expect(shell === "guided" ? simple : advanced).toBeNull();
  });

  it("Advanced then Simple comes back to the same guided screen, and each switch is stored", () => {
    renderApp("/");
    fireEvent.click(screen.getByRole("button", { name: /Advanced/ }));
    expect(localStorage.getItem(MODE_KEY)).toBe("pro");
    expect(screen.getByRole("heading", { level: 1, name: "Health Check" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Simple/ }));
    expect(localStorage.getItem(MODE_KEY)).toBe("guided");
    expect(screen.getByRole("tab", { name: /Guided Health Check/ })).toBeTruthy();
    expect(where).toBe("/");
  });

  it("the guided Settings icon opens the pro mode on Settings", async () => {
    renderApp("/");
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(useModeStore.getState().mode).toBe("pro");
    expect(where).toBe("/settings");
    expect(await screen.findByRole("heading", { name: "Software updates" })).toBeTruthy();
  });

  it("Run a check for IT opens the worker panel over the guided screen and keeps the mode", () => {
    renderApp("/");
    fireEvent.click(screen.getByRole("button", { name: /Run a check for IT/ }));
    expect(screen.getByRole("dialog", { name: "Run a check for IT" })).toBeTruthy();
    expect(useWorkerPanel.getState().workerSession).toBeNull();
    expect(useModeStore.getState().mode).toBe("guided");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("check links", () => {
  it.each([
    ["a check link", [LINK], ID],
    ["a link of another form", ["kvel://open?x=1"], null],
    ["two URLs, the second a check link", ["kvel://other", LINK], ID],
    ["two check links: the first wins", [LINK, LINK.replace(ID, "f".repeat(32))], ID],
    ["no start URL", null, null],
    ["a list with junk entries", [42, { url: LINK }, LINK], ID],
  ])("started with %s", async (_name, urls, expectedId) => {
    const ipc = desktop({ "plugin:deep-link|get_current": () => urls });
    renderApp("/");
    await waitFor(() => expect(ipc.listenerCount("deep-link://new-url")).toBe(1));
    expect(useWorkerPanel.getState().workerSession?.id ?? null).toBe(expectedId);
    expect(screen.queryByRole("dialog", { name: "Run a check for IT" }) !== null).toBe(expectedId !== null);
  });

  it("takes links opened later, even when the start URL could not be read, and stops at unmount", async () => {
    const ipc = desktop({
      "plugin:deep-link|get_current": () => {
        throw "deep link unavailable";
      },
    });
    const view = renderApp("/");
    await waitFor(() => expect(ipc.listenerCount("deep-link://new-url")).toBe(1));
    expect(useWorkerPanel.getState().workerPanelOpen).toBe(false);
    act(() => ipc.emit("deep-link://new-url", ["https://example.com/", LINK]));
    expect(useWorkerPanel.getState().workerSession).toEqual({ id: ID, key: KEY });
    view.unmount();
    expect(ipc.listenerCount("deep-link://new-url")).toBe(0);
  });

  it("in the browser preview asks nothing and still refreshes the vendor database", async () => {
    renderApp("/");
    await settle();
    expect(refreshVendorDatabase).toHaveBeenCalledTimes(1);
    expect(useWorkerPanel.getState().workerPanelOpen).toBe(false);
  });
});

describe("update at start", () => {
  const meta = { rid: 7, currentVersion: "0.1.53", version: "0.2.0", date: null, body: "notes", rawJson: {} };

  it.each([
    ["no update", () => null, 0],
    [
      "a failing check",
      () => {
        throw "could not reach the update server";
      },
      1,
    ],
  ])("%s: no prompt, nothing shown", async (_name, check, consoleLines) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const ipc = desktop({ "plugin:updater|check": check });
    renderApp("/");
    await waitFor(() => expect(ipc.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    const logged = error.mock.calls.filter((c) => c[0] === "Failed to check for updates on startup:");
    expect(logged.map((c) => c[1])).toEqual(consoleLines ? ["could not reach the update server"] : []);
  });

  it("Later closes the prompt for this run", async () => {
    const ipc = desktop({ "plugin:updater|check": () => meta });
    renderApp("/");
    expect(await screen.findByText("Update Available")).toBeTruthy();
    expect(screen.getByRole("dialog").textContent).toContain(
      "Version v0.2.0 is available. You are running v0.1.53. The app will relaunch automatically after installing.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update Available")).toBeNull();
    expect(ipc.calls.some((c) => c.cmd.startsWith("plugin:updater|download"))).toBe(false);
  });

  it("installs, then relaunches; a failure is shown verbatim and can be tried again", async () => {
    let attempts = 0;
    const ipc = desktop({
      "plugin:updater|check": () => meta,
      "plugin:updater|download_and_install": () => {
        attempts += 1;
        if (attempts === 1) throw "The update package's signature does not verify.";
        return null;
      },
      "plugin:process|restart": () => null,
    });
    renderApp("/");
    fireEvent.click(await screen.findByRole("button", { name: "Update & Relaunch" }));
    expect(await screen.findByText("The update package's signature does not verify.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Later" })).not.toHaveProperty("disabled", true);
    expect(ipc.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Update & Relaunch" }));
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(true));
    const tail = ipc.calls.filter((c) => c.cmd.startsWith("plugin:updater|download") || c.cmd === "plugin:process|restart");
    expect(tail).toEqual([
      { cmd: "plugin:updater|download_and_install", args: { rid: 7 } },
      { cmd: "plugin:updater|download_and_install", args: { rid: 7 } },
      { cmd: "plugin:process|restart", args: {} },
    ]);
    expect(screen.queryByText("The update package's signature does not verify.")).toBeNull();
  });

  it("shows Installing… and disables Later while installing", async () => {
    let finish!: () => void;
    desktop({
      "plugin:updater|check": () => meta,
      "plugin:updater|download_and_install": () => new Promise<null>((r) => (finish = () => r(null))),
      "plugin:process|restart": () => null,
    });
    renderApp("/");
    fireEvent.click(await screen.findByRole("button", { name: "Update & Relaunch" }));
    expect(screen.getByRole("button", { name: "Installing…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Later" })).toHaveProperty("disabled", true);
    await act(async () => finish());
  });
});
