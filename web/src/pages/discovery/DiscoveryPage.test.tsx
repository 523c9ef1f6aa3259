import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { neighbor } from "../../test/discoveryFixtures";
import { LOGGED_PORTS_KEY } from "../../lib/discovery/audit";
import { attachDiscoveryListeners, resetDiscoveryStoreForTests, useDiscoveryStore } from "../../stores/discoveryStore";
import { initialInterfaceState, useInterfaceStore } from "../../stores/interfaceStore";
import DiscoveryPage from "./DiscoveryPage";

const click = async (name: string | RegExp, scope: HTMLElement = document.body) => {
  await act(async () => fireEvent.click(within(scope).getByRole("button", { name })));
};

async function desktop(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}): Promise<FakeIpc> {
  const ipc = installFakeIpc({ start_discovery: () => null, stop_discovery: () => null, save_text_file: () => true, ...extra });
  await attachDiscoveryListeners();
  return ipc;
}

beforeEach(() => {
  resetDiscoveryStoreForTests();
  useInterfaceStore.setState({ ...initialInterfaceState });
});
afterEach(() => {
  vi.restoreAllMocks();
  resetDiscoveryStoreForTests();
});

describe("Switch Discovery page", () => {
  it("in the preview a start shows the desktop-only failure", async () => {
    render(<DiscoveryPage />);
    expect(screen.getByText("Discover your switch port")).toBeTruthy();
    expect(screen.getByText("Auto-detect")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Start listening" })[0]));
    expect(screen.getByRole("alert").textContent).toBe(
      'Capture failed' + 'Command "start_discovery" requires the desktop app (not available in browser preview).',
    );
  });

  it.each([
    ["eth1", true, true],
    ["wlp2s0", false, false],
  ])("before listening, the selected %s (the kernel says wireless: %s) shows the Wi-Fi hint: %s", (name, is_wireless, hint) => {
    const link = { name, description: null, ipv4: [], ipv6: [], mac: "02:00:00:00:00:01", is_up: true, is_loopback: false, is_wireless };
    useInterfaceStore.setState({ selected: name, list: [link] });
    render(<DiscoveryPage />);
    expect(screen.queryByRole("note") !== null).toBe(hint);
  });

  it("captures on the selected interface and shows each switch port once, as text", async () => {
    const ipc = await desktop();
    useInterfaceStore.setState({ selected: "wlan0" });
    render(<DiscoveryPage />);
    expect(screen.getByText("wlan0")).toBeTruthy();
    expect(screen.getByRole("note").textContent).toMatch(/looks like Wi-Fi/);

    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Start listening" })[0]));
    expect(ipc.calls.filter((c) => c.cmd === "start_discovery").map((c) => c.args)).toEqual([{ interface: "wlan0" }]);
    expect(screen.getByRole("status").textContent).toBe("Listening — switches announce every 30–60s");
    expect(screen.getByText("Listening for neighbors…")).toBeTruthy();

    act(() => ipc.emit("discovery://listening", "eth0"));
    expect(screen.getByRole("status").textContent).toBe("Listening on eth0 — switches announce every 30–60s");
    expect(screen.queryByRole("note")).toBeNull();

    act(() => {
      ipc.emit("discovery://neighbor", neighbor({ deviceId: "<img src=x onerror=alert(1)>", ttl: 120 }));
      ipc.emit("discovery://neighbor", neighbor({ protocol: "CDP", platform: null, software: "IOS-XE 17.9" }));
      ipc.emit("discovery://neighbor", neighbor({ ttl: 90 }));
    });
    const cards = screen.getAllByTestId("neighbor-card");
    expect(cards).toHaveLength(2);
    expect(within(cards[0]).getByText("core-sw1")).toBeTruthy(); // newer data, first place
    expect(within(cards[0]).getByText("holdtime 90s")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(within(cards[1]).getByText("IOS-XE 17.9")).toBeTruthy();
    expect(within(cards[1]).getAllByText("—").length).toBe(2); // platform and port description

    await click("Stop");
    expect(ipc.calls.some((c) => c.cmd === "stop_discovery")).toBe(true);
    expect(screen.getAllByTestId("neighbor-card")).toHaveLength(2);
  });

  it("shows the no-neighbour hint only while listening", async () => {
    useDiscoveryStore.setState({ listening: true, noNeighborTimeout: true });
    render(<DiscoveryPage />);
    expect(screen.getByRole("note").textContent).toMatch(/^Still no neighbors after a minute/);
    act(() => useDiscoveryStore.setState({ listening: false }));
    expect(screen.queryByRole("note")).toBeNull();
  });

  it.each([
    ["a privilege failure on a Mac offers the grant", true, "Macintosh; Intel Mac OS X 14_0", true],
    ["a privilege failure on Linux only explains", true, "X11; Linux x86_64", false],
    ["another failure shows only its text", false, "Macintosh; Intel Mac OS X 14_0", false],
  ])("%s", async (_n, needsPrivilege, agent, grant) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(`Mozilla/5.0 (${agent})`);
    const ipc = await desktop({ fix_bpf_permissions: () => Promise.reject("BPF permission fix is only supported on macOS.") });
    render(<DiscoveryPage />);
    act(() => ipc.emit("discovery://error", { message: "Operation not permitted", needsPrivilege }));
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText("Capture failed")).toBeTruthy();
    expect(within(alert).getByText("Operation not permitted")).toBeTruthy();
    // The advice names the capability helper and how its capabilities are granted, never root.
    expect(!!within(alert).queryByText(/installed for your group as make run does it: in your group, mode 0750/)).toBe(needsPrivilege);
    expect(alert.textContent).not.toMatch(/\broot\b|CAP_NET_RAW/);
    expect(!!within(alert).queryByRole("button", { name: "Grant packet capture access" })).toBe(grant);
    if (grant) {
      await click("Grant packet capture access", alert);
      expect(within(alert).getByText("BPF permission fix is only supported on macOS.")).toBeTruthy();
      expect(ipc.calls.some((c) => c.cmd === "start_discovery")).toBe(false);
    }
  });

  it("logs ports, lists them newest first, exports CSV and removes entries", async () => {
    const ipc = await desktop();
    render(<DiscoveryPage />);
    await click("Audit Log");
    const panel = screen.getByRole("complementary", { name: "Port Audit Log" });
    expect(within(panel).getByText("No logged ports")).toBeTruthy();
    expect((within(panel).getByRole("button", { name: "Export CSV" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(panel).getByRole("button", { name: "Clear All" }) as HTMLButtonElement).disabled).toBe(true);

    act(() => useDiscoveryStore.getState().addNeighbor(neighbor()));
    const card = screen.getByTestId("neighbor-card");
    await click("Log Port Details", card);
    const field = within(card).getByPlaceholderText("Outlet / Location (e.g. Room 204)");
    fireEvent.change(field, { target: { value: "   " } });
    await click("Save", card);
    expect(useDiscoveryStore.getState().loggedPorts).toHaveLength(0);
    fireEvent.change(field, { target: { value: " Room 204 " } });
    await click("Save", card);
    expect(within(card).queryByRole("textbox")).toBeNull();

    const entries = within(panel).getAllByTestId("logged-port");
    expect(entries).toHaveLength(1);
    expect(within(entries[0]).getByText("Room 204")).toBeTruthy();
    expect(within(entries[0]).getByText("Mac: aa:bb:cc…")).toBeTruthy();
    expect(within(entries[0]).getByText("VLAN: 20")).toBeTruthy();

    await click("Export CSV", panel);
    const save = ipc.calls.find((c) => c.cmd === "save_text_file")!.args;
    expect(save.filename).toMatch(/^switch-port-audit-[A-Za-z0-9._-]+\.csv$/);
    expect(String(save.contents).split("\r\n")[1]).toMatch(/^"Room 204",".+","LLDP","core-sw1","Gi1\/0\/7","20","aa:bb:cc:dd:ee:ff","10.0.0.2"$/);

    await click("Remove log entry", entries[0]);
    expect(within(panel).getByText("No logged ports")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(LOGGED_PORTS_KEY)!)).toEqual([]);
  });
});
