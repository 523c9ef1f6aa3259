import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc } from "../test/fakeIpc";
import { useHealthNeighbours } from "../lib/health/neighbours";
import { LOGGED_PORTS_KEY, type LoggedPort } from "../lib/discovery/audit";
import { neighbor } from "../test/discoveryFixtures";
import { attachDiscoveryListeners, NO_NEIGHBOR_MS, resetDiscoveryStoreForTests, useDiscoveryStore } from "./discoveryStore";
import { initialInterfaceState, useInterfaceStore } from "./interfaceStore";
import type { InterfaceInfo } from "../lib/interfaces/types";

const store = () => useDiscoveryStore.getState();


function desktop(startResult: () => unknown = () => null) {
  return installFakeIpc({ start_discovery: startResult, stop_discovery: () => null });
}

beforeEach(() => resetDiscoveryStoreForTests());
afterEach(() => {
  vi.useRealTimers();
  resetDiscoveryStoreForTests();
});

describe("capture lifecycle", () => {
  it("starts fresh, follows the backend's events, and stops", async () => {
    const ipc = desktop();
    await attachDiscoveryListeners();
    await attachDiscoveryListeners(); // once only
    expect(ipc.listenerCount("discovery://neighbor")).toBe(1);

    useDiscoveryStore.setState({ neighbors: new Map([["old", neighbor()]]), error: { message: "x", needsPrivilege: true } });
    await store().start("wlan0");
    expect(ipc.calls.find((c) => c.cmd === "start_discovery")?.args).toEqual({ interface: "wlan0" });
    expect(store()).toMatchObject({ listening: true, error: null, wireless: true, noNeighborTimeout: false });
    expect(store().neighbors.size).toBe(0);

    ipc.emit("discovery://listening", "eth0");
    expect(store()).toMatchObject({ iface: "eth0", wireless: false });
    ipc.emit("discovery://neighbor", neighbor());
    ipc.emit("discovery://neighbor", neighbor({ protocol: "CDP" }));
    ipc.emit("discovery://neighbor", neighbor({ portId: "Gi1/0/8" }));
    ipc.emit("discovery://neighbor", neighbor({ deviceId: "renamed" })); // same key: replaces, keeps its place
    ipc.emit("discovery://neighbor", { protocol: "STP", sourceMac: "x" }); // not a neighbour record
    expect([...store().neighbors.keys()]).toEqual([
      "LLDP:aa:bb:cc:dd:ee:ff:Gi1/0/7",
      "CDP:aa:bb:cc:dd:ee:ff:Gi1/0/7",
      "LLDP:aa:bb:cc:dd:ee:ff:Gi1/0/8",
    ]);
    expect(store().neighbors.get("LLDP:aa:bb:cc:dd:ee:ff:Gi1/0/7")?.deviceId).toBe("renamed");

    await store().stop();
    expect(ipc.calls.some((c) => c.cmd === "stop_discovery")).toBe(true);
    expect(store()).toMatchObject({ listening: false, iface: "eth0" });
    expect(store().neighbors.size).toBe(3); // kept until the next start
  });

  it.each([
    ["error event", (ipc: ReturnType<typeof desktop>) => ipc.emit("discovery://error", { message: "Operation not permitted", needsPrivilege: true }), { message: "Operation not permitted", needsPrivilege: true }],
    ["error event with a bad payload", (ipc: ReturnType<typeof desktop>) => ipc.emit("discovery://error", { message: 42, needsPrivilege: "yes" }), { message: "42", needsPrivilege: false }],
    ["stopped event", (ipc: ReturnType<typeof desktop>) => ipc.emit("discovery://stopped", null), null],
  ])("ends on a %s and the watchdog stays quiet", async (_name, end, error) => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachDiscoveryListeners();
    await store().start(null);
    end(ipc);
    expect(store()).toMatchObject({ listening: false, error, noNeighborTimeout: false });
    vi.advanceTimersByTime(NO_NEIGHBOR_MS);
    expect(store().noNeighborTimeout).toBe(false);
  });

  it("a rejected start shows its text; a late rejection of an older start is ignored", async () => {
    let reject!: (e: unknown) => void;
    const ipc = desktop(() => new Promise((_, r) => (reject = r)));
    const first = store().start(null);
    const firstReject = reject;
    ipc.handlers.set("start_discovery", () => null);
    await store().start("eth1");
    firstReject("No suitable interface found for capture. Seen: none");
    await first;
    expect(store()).toMatchObject({ listening: true, error: null });

    ipc.handlers.set("start_discovery", () => Promise.reject("Could not start the capture thread: busy"));
    await store().start(null);
    expect(store()).toMatchObject({ listening: false, error: { message: "Could not start the capture thread: busy", needsPrivilege: false } });
  });

  it("outside the desktop a start fails with the desktop-only text", async () => {
    await store().start(null);
    expect(store().error?.message).toBe('Command "start_discovery" requires the desktop app (not available in browser preview).');
    expect(store().listening).toBe(false);
  });

  it("ignores a failing stop", async () => {
    installFakeIpc({ start_discovery: () => null, stop_discovery: () => Promise.reject("gone") });
    await store().start(null);
    await store().stop();
    expect(store()).toMatchObject({ listening: false, error: null });
  });
});

describe("wireless hint", () => {
  const link = (name: string, is_wireless?: boolean | null): InterfaceInfo => ({
    name,
    description: null,
    ipv4: [],
    ipv6: [],
    mac: "02:00:00:00:00:01",
    is_up: true,
    is_loopback: false,
    ...(is_wireless === undefined ? {} : { is_wireless }),
  });
  afterEach(() => useInterfaceStore.setState(initialInterfaceState));

  // The kernel's word from the interface list wins over the name; without it the name decides.
  it.each<[string, InterfaceInfo[], boolean]>([
    ["wlp2s0", [link("wlp2s0", true)], true],
    ["wifi-dock", [link("wifi-dock", false)], false],
    ["eth1", [link("eth1", true)], true],
    ["wlan0", [link("wlan0", null)], true],
    ["wlan0", [], true],
    ["eth0", [link("eth0")], false],
  ])("%s is wireless as the list tells (%j): %s", async (name, list, wireless) => {
    desktop();
    await attachDiscoveryListeners();
    useInterfaceStore.setState({ list });
    await store().start(name);
    expect(store().wireless).toBe(wireless);
    await store().start(null);
    useDiscoveryStore.getState().setListening(name);
    expect(store()).toMatchObject({ iface: name, wireless });
  });
});

describe("no-neighbour watchdog", () => {
  it.each([
    ["no neighbour for a minute", false, NO_NEIGHBOR_MS, true],
    ["one millisecond short", false, NO_NEIGHBOR_MS - 1, false],
    ["a neighbour arrived", true, NO_NEIGHBOR_MS, false],
  ])("%s", async (_name, withNeighbor, wait, expected) => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachDiscoveryListeners();
    await store().start(null);
    if (withNeighbor) ipc.emit("discovery://neighbor", neighbor());
    vi.advanceTimersByTime(wait);
    expect(store().noNeighborTimeout).toBe(expected);
  });

  it("a later neighbour hides the hint; a restart re-arms the timer once", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    await attachDiscoveryListeners();
    await store().start(null);
    vi.advanceTimersByTime(NO_NEIGHBOR_MS);
    expect(store().noNeighborTimeout).toBe(true);
    ipc.emit("discovery://neighbor", neighbor());
    expect(store().noNeighborTimeout).toBe(false);

    vi.advanceTimersByTime(NO_NEIGHBOR_MS / 2);
    await store().start(null); // the old timer must not fire half-way into this run
    vi.advanceTimersByTime(NO_NEIGHBOR_MS / 2);
    expect(store().noNeighborTimeout).toBe(false);
    vi.advanceTimersByTime(NO_NEIGHBOR_MS / 2);
    expect(store().noNeighborTimeout).toBe(true);
    await store().stop();
    expect(store().noNeighborTimeout).toBe(false);
  });
});

describe("autostart from the Health Check", () => {
  it("is connected and starts once, right after the current task, unless already listening", async () => {
    vi.useFakeTimers();
    const ipc = desktop();
    useHealthNeighbours.getState().armSwitchDiscovery?.("eth0");
    store().armAutostart("eth0");
    expect(store().listening).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.calls.filter((c) => c.cmd === "start_discovery").map((c) => c.args)).toEqual([{ interface: "eth0" }]);

    store().armAutostart(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.calls.filter((c) => c.cmd === "start_discovery")).toHaveLength(1);
  });
});

describe("port audit log", () => {
  const stored = (): LoggedPort[] => JSON.parse(localStorage.getItem(LOGGED_PORTS_KEY) ?? "null");

  it("logging before the panel was opened keeps the entries logged earlier", () => {
    const earlier = { id: "port-aaaaaaa", location: "Room 101", timestamp: 1, protocol: "CDP", deviceId: null, portId: null, vlan: null, sourceMac: "11:22:33:44:55:66", mgmtAddress: null };
    localStorage.setItem(LOGGED_PORTS_KEY, JSON.stringify([earlier]));
    store().logPort("  Room 204 ", neighbor());
    const list = stored();
    expect(list.map((e) => e.location)).toEqual(["Room 204", "Room 101"]);
    expect(list[0]).toMatchObject({ protocol: "LLDP", deviceId: "core-sw1", portId: "Gi1/0/7", vlan: 20, sourceMac: "aa:bb:cc:dd:ee:ff", mgmtAddress: "10.0.0.2" });
    expect(list[0].id).toMatch(/^port-[0-9a-z]{7}$/);
    expect(store().loggedPorts).toEqual(list);
  });

  it("changes the stored list, not a stale copy (another window wrote meanwhile)", () => {
    store().logPort("A", neighbor());
    const mine = stored()[0];
    const other = { ...mine, id: "port-other00", location: "B" };
    localStorage.setItem(LOGGED_PORTS_KEY, JSON.stringify([other, mine]));
    store().deleteLoggedPort(mine.id);
    expect(stored().map((e) => e.id)).toEqual(["port-other00"]);
    expect(store().loggedPorts.map((e) => e.id)).toEqual(["port-other00"]);
  });

  it.each([
    ["missing", null, []],
    ["not JSON", "{oops", []],
    ["not a list", '{"a":1}', []],
    ["bad entries dropped", JSON.stringify([{ id: 5 }, { id: "port-1", location: "X", timestamp: 2, vlan: "7" }]), ["port-1"]],
  ])("loads a %s log", (_name, text, ids) => {
    if (text !== null) localStorage.setItem(LOGGED_PORTS_KEY, text);
    store().loadLoggedPorts();
    expect(store().loggedPorts.map((e) => e.id)).toEqual(ids);
  });

  it("clear empties the log and removes the key; a refused write keeps the entry in view", () => {
    store().logPort("A", neighbor());
    store().clearLoggedPorts();
    expect(localStorage.getItem(LOGGED_PORTS_KEY)).toBeNull();
    expect(store().loggedPorts).toEqual([]);

    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    store().logPort("B", neighbor());
    expect(store().loggedPorts.map((e) => e.location)).toEqual(["B"]);
    expect(warn).toHaveBeenCalled();
    spy.mockRestore();
    warn.mockRestore();
  });
});
