import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import LanScanPage from "./LanScanPage";

const TABS = ["Subnet Sweep", "DHCP Probe", "mDNS / SSDP", "Wi-Fi", "Channel Planner"];

const iface = (over: Record<string, unknown>) => ({
  name: "eth0",
  description: null,
  ipv4: ["10.20.30.40"],
  ipv6: [],
  mac: "aa:bb:cc:dd:ee:ff",
  is_up: true,
  is_loopback: false,
  ...over,
});

async function desktop(handlers: Record<string, CommandHandler>): Promise<FakeIpc> {
  const ipc = installFakeIpc({ list_interfaces: () => [], check_permission: () => "notRequired", ...handlers });
  await act(async () => {
    render(<LanScanPage />);
  });
  return ipc;
}

async function open(tab: string): Promise<HTMLElement> {
  await act(async () => fireEvent.click(screen.getByRole("tab", { name: tab })));
  return screen.getByRole("tabpanel");
}

const click = async (panel: HTMLElement, name: string | RegExp) => {
  await act(async () => fireEvent.click(within(panel).getByRole("button", { name })));
};
const args = (ipc: FakeIpc, cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("LAN Scan frame", () => {
  it.each(TABS.map((t) => [t]))("in the preview %s shows only the desktop-only notice", async (tab) => {
    render(<LanScanPage />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(TABS);
    const panel = await open(tab);
    expect(within(panel).getByText("Available in the desktop app")).toBeTruthy();
    expect(within(panel).queryByRole("button")).toBeNull();
  });
});

describe("Subnet sweep", () => {
  it.each([
    ["the first usable interface's /24", [iface({ is_up: false, ipv4: ["172.16.1.1"] }), iface({})], "10.20.30.0/24"],
    ["only loopback and a down interface: the default", [iface({ is_loopback: true, ipv4: ["127.0.0.1"] }), iface({ is_up: false })], "192.168.1.0/24"],
  ])("fills the subnet with %s", async (_n, list, cidr) => {
    await desktop({ list_interfaces: () => list });
    expect((screen.getByLabelText("Subnet (CIDR)") as HTMLInputElement).value).toBe(cidr);
  });

  it("sweeps the typed ports, shows the hosts with vendors, keeps them across tabs, and replaces them on failure", async () => {
    let answer: () => unknown = () => [
      { ip: "10.20.30.1", hostname: "<b>gw</b>.lan", mac: "00:00:0C:12:34:56", openPorts: [22, 443] },
      { ip: "10.20.30.9", hostname: null, mac: null, openPorts: [] },
    ];
    const ipc = await desktop({ list_interfaces: () => [iface({})], subnet_sweep: () => answer() });
    let panel = screen.getByRole("tabpanel");
    expect(within(panel).getByText("Sweep a subnet")).toBeTruthy();
    fireEvent.change(within(panel).getByLabelText("TCP ports"), { target: { value: "22, abc, 70000, 443" } });
    await click(panel, "Sweep");
    expect(args(ipc, "subnet_sweep")).toEqual([{ cidr: "10.20.30.0/24", ports: [22, 443] }]);
    expect(within(panel).getByText("2 hosts")).toBeTruthy();
    expect(within(panel).getByText("alive in 10.20.30.0/24")).toBeTruthy();
    expect(within(panel).getByText("<b>gw</b>.lan")).toBeTruthy();
    expect(within(panel).getByText("Cisco Systems")).toBeTruthy();
    expect(within(panel).getAllByRole("row")).toHaveLength(3);

    await open("DHCP Probe");
    panel = await open("Subnet Sweep");
    expect(within(panel).getByText("2 hosts")).toBeTruthy();

    answer = () => Promise.reject("CIDR /16 expands to 65534 hosts (limit 1024). Use a /22 or smaller block.");
    fireEvent.change(within(panel).getByLabelText("Subnet (CIDR)"), { target: { value: "10.0.0.0/16" } });
    fireEvent.keyDown(within(panel).getByLabelText("Subnet (CIDR)"), { key: "Enter" });
    await act(async () => undefined);
    expect(within(panel).getByRole("alert").textContent).toBe("CIDR /16 expands to 65534 hosts (limit 1024). Use a /22 or smaller block.");
    expect(within(panel).queryByText("2 hosts")).toBeNull();

    answer = () => [];
    await click(panel, "Sweep");
    expect(within(panel).getByText("No hosts found")).toBeTruthy();
  });
});

describe("DHCP probe", () => {
  const offer = (serverIp: string, leaseSecs: number | null) => ({
    serverIp,
    offeredIp: "10.0.0.50",
    subnet: "255.255.255.0",
    router: null,
    dns: ["10.0.0.1", "1.1.1.1"],
    leaseSecs,
  });

  it.each([
    ["two offers warn of a rogue server", [offer("10.0.0.1", 7200), offer("10.0.0.66", 90)], true, ["2 h", "90 s"]],
    ["one offer gives no warning", [offer("10.0.0.1", 86400)], false, ["1 d"]],
  ])("%s", async (_n, offers, warned, leases) => {
    const ipc = await desktop({ dhcp_probe: () => offers });
    const panel = await open("DHCP Probe");
    await click(panel, "Probe DHCP");
    expect(args(ipc, "dhcp_probe")).toEqual([{ timeoutMs: 4000 }]);
    expect(within(panel).getAllByTestId("dhcp-offer")).toHaveLength(offers.length);
    const alert = within(panel).queryByRole("alert");
    expect(alert?.textContent ?? null).toBe(warned ? "2 DHCP servers answered. A network normally has one: check for a rogue server." : null);
    for (const lease of leases) expect(within(panel).getByText(lease)).toBeTruthy();
    expect(within(panel).getAllByText("10.0.0.1, 1.1.1.1")).toHaveLength(offers.length);
    expect(within(panel).getAllByText("—")).toHaveLength(offers.length); // no router
  });

  it("shows the backend's failure verbatim and the empty answer", async () => {
    const ipc = await desktop({ dhcp_probe: () => Promise.reject("Could not bind a UDP socket: Address already in use") });
    const panel = await open("DHCP Probe");
    await click(panel, "Probe DHCP");
    expect(within(panel).getByRole("alert").textContent).toBe("Could not bind a UDP socket: Address already in use");
    ipc.handlers.set("dhcp_probe", () => []);
    await click(panel, "Probe DHCP");
    expect(within(panel).getByText("No DHCP offers")).toBeTruthy();
  });
});

describe("mDNS / SSDP", () => {
  it("splits the records by source in the backend's order and drops other sources", async () => {
    await desktop({
      lan_discover: () => [
        { source: "mDNS", name: "printer.local", address: "10.0.0.7", details: "A" },
        { source: "SSDP", name: "Linux/5.x UPnP/1.0", address: "http://10.0.0.8:1900/desc.xml", details: null },
        { source: "mDNS", name: "_ipp._tcp.local", address: null, details: "PTR · printer._ipp._tcp.local" },
        { source: "LLMNR", name: "stray" },
      ],
    });
    const panel = await open("mDNS / SSDP");
    await click(panel, "Discover");
    const mdns = within(panel).getByRole("region", { name: "mDNS services" });
    const ssdp = within(panel).getByRole("region", { name: "SSDP devices" });
    expect(within(mdns).getAllByRole("listitem").map((li) => li.firstChild?.textContent)).toEqual(["printer.local", "_ipp._tcp.local"]);
    expect(within(ssdp).getByText("http://10.0.0.8:1900/desc.xml")).toBeTruthy();
    expect(within(panel).queryByText("stray")).toBeNull();
  });

  it("shows empty cards and failures", async () => {
    const ipc = await desktop({ lan_discover: () => [] });
    const panel = await open("mDNS / SSDP");
    await click(panel, "Discover");
    expect(within(panel).getByText("No mDNS answers.")).toBeTruthy();
    expect(within(panel).getByText("No SSDP answers.")).toBeTruthy();
    ipc.handlers.set("lan_discover", () => Promise.reject("Could not open mDNS or SSDP sockets — the LAN may block multicast."));
    await click(panel, "Discover");
    expect(within(panel).getByRole("alert").textContent).toBe("Could not open mDNS or SSDP sockets — the LAN may block multicast.");
  });
});

const ANALYSE = "Analyse channels";

describe("Wi-Fi list", () => {
  it("lists networks strongest first with bars, vendors, hidden and open networks", async () => {
    await desktop({
      wifi_scan: () => [
        { ssid: "weak", bssid: "11:22:33:44:55:66", channel: "1", signal: -86, security: "WPA2-Personal", band: "2.4 GHz" },
        { ssid: "", bssid: "00:00:0c:aa:bb:cc", channel: "36", signal: -55, security: "WPA2 WPA3", band: "5 GHz" },
        { ssid: "Cafe <script>", bssid: null, channel: null, signal: null, security: "Open", band: null },
      ],
    });
    const panel = await open("Wi-Fi");
    await click(panel, "Scan Wi-Fi");
    expect(within(panel).getByText("3 APs")).toBeTruthy();
    const rows = within(panel).getAllByTestId("wifi-row");
    expect(rows.map((r) => r.firstChild?.textContent)).toEqual(["(hidden network)", "weak", "Cafe <script>"]);
    expect(within(rows[0]).getByRole("img").getAttribute("aria-label")).toBe("4 of 4 signal bars");
    expect(within(rows[0]).getByText("Cisco Systems")).toBeTruthy();
    expect(within(rows[1]).getByRole("img").getAttribute("aria-label")).toBe("0 of 4 signal bars");
    expect(within(rows[2]).getByRole("img").getAttribute("aria-label")).toBe("0 of 4 signal bars");
    expect(within(rows[2]).getAllByText("—").length).toBeGreaterThanOrEqual(2);
    expect(within(rows[2]).getByText("Open").getAttribute("data-open")).toBe("true");
    expect(within(rows[1]).getByText("WPA2-Personal").getAttribute("data-open")).toBe("false");
    const bars = rows[0].querySelectorAll("[data-filled]");
    expect(Array.from(bars, (b) => (b as HTMLElement).style.height)).toEqual(["6px", "9px", "12px", "15px"]);
  });

  it.each([
    ["a location refusal shows the permission card", "notRequired", () => Promise.reject("Windows location permission is required for WiFi scanning."), "Wi-Fi scanning is not allowed", null],
    ["an undetermined permission asks and waits", "notDetermined", () => [], "Wi-Fi scanning is not allowed", "Waiting for your answer"],

  ])("%s", async (_n, permission, scan, title, pending) => {
    const ipc = await desktop({ check_permission: () => permission, request_permission: () => permission, wifi_scan: scan });
    const panel = await open("Wi-Fi");
    await click(panel, "Scan Wi-Fi");
    const alert = within(panel).getByRole("alert");
    expect(within(alert).getByText(title)).toBeTruthy();
    expect(!!within(alert).queryByText(/^Waiting for your answer/)).toBe(pending !== null);
    expect(within(alert).queryByRole("button")).toBeNull(); // nothing to open on Linux
    expect(args(ipc, "request_permission")).toHaveLength(permission === "notDetermined" ? 1 : 0);
  });

  it.each([
    [
      "Wi-Fi",
      "Failed to run nmcli: No such file or directory",
      "Wi-Fi scanning needs NetworkManager, which is not installed on this computer.",
    ],
    [
      "Channel Planner",
      "NetworkManager is not running. Wi-Fi scanning needs it: start NetworkManager, then re-run the scan.",
      "Wi-Fi scanning needs NetworkManager, which is not running. Start it, then scan again.",
    ],
    ["Wi-Fi", "There is no wireless interface on the system.", "This computer has no Wi-Fi adapter."],
    ["Wi-Fi", "nmcli could not list Wi-Fi networks (exit code 8).", null],
  ])("on the %s tab, %j is said in plain words with the system's text as details", async (tab, raw, plain) => {
    await desktop({ check_permission: () => "notRequired", wifi_scan: () => Promise.reject(raw) });
    const panel = await open(tab);
    await click(panel, tab === "Wi-Fi" ? "Scan Wi-Fi" : ANALYSE);
    const alert = within(panel).getByRole("alert");
    if (plain) {
      expect(within(alert).getByText(plain)).toBeTruthy();
      expect(within(alert).getByTestId("error-details").textContent).toBe(`Details: ${raw}`);
    } else {
      expect(alert.textContent).toBe(raw);
    }
  });
});

describe("counts", () => {
  const one = { ssid: "a", bssid: "aa:bb:cc:00:00:01", channel: "6", band: "2.4 GHz", signal: -50, security: "WPA2" };
  it.each([
    ["Subnet Sweep", "Sweep", { subnet_sweep: () => [{ ip: "10.20.30.1", hostname: null, mac: null, openPorts: [] }] }, "1 host"],
    ["Wi-Fi", "Scan Wi-Fi", { check_permission: () => "notRequired", wifi_scan: () => [one] }, "1 AP"],
    ["Channel Planner", "Analyse channels", { wifi_scan: () => [one] }, "1 AP"],
  ])("the %s tab counts one item in the singular", async (tab, button, handlers, text) => {
    await desktop({ list_interfaces: () => [iface({})], ...handlers });
    const panel = await open(tab);
    await click(panel, button);
    expect(within(panel).getByText(text)).toBeTruthy();
  });
});

describe("Channel planner", () => {
  it("plans an empty scan on 2.4 GHz: channel 1 at 2412 MHz, no access points", async () => {
    await desktop({ wifi_scan: () => [] });
    const panel = await open("Channel Planner");
    await click(panel, "Analyse channels");
    expect(within(panel).getByText("0 APs")).toBeTruthy();
    expect(within(panel).getByText("1 band")).toBeTruthy();
    expect(within(panel).getByRole("tab", { name: "2.4 GHzch 1" })).toBeTruthy();
    expect(within(panel).getByTestId("recommended").textContent).toBe("Recommended channel: 1 (2412 MHz centre)");
    expect(within(panel).getByText("No access points on this band.")).toBeTruthy();
    const graph = within(panel).getByRole("img", { name: "Channel load on the 2.4 GHz band" });
    expect(graph.querySelectorAll("g[data-channel]")).toHaveLength(13);
  });

  it("counts every network, skips unreadable ones, and tabs the bands in order", async () => {
    await desktop({
      wifi_scan: () => [
        { ssid: "a", channel: "6", band: "2.4 GHz", signal: -50 },
        { ssid: "b", channel: "0", band: "5 GHz", signal: -40 },
        { ssid: "c", channel: "37", band: "6 GHz", signal: -60 },
      ],
    });
    const panel = await open("Channel Planner");
    await click(panel, "Analyse channels");
    expect(within(panel).getByText("3 APs")).toBeTruthy();
    expect(within(panel).getByText("2 bands")).toBeTruthy();
    const bandTabs = within(panel).getAllByRole("tab").filter((t) => /GHz/.test(t.textContent ?? ""));
    expect(bandTabs.map((t) => t.textContent)).toEqual(["2.4 GHzch 1", "6 GHzch 5"]);
    const rows = within(panel).getAllByTestId("channel-row");
    expect(rows.map((r) => r.firstChild?.textContent)).toEqual(["3", "4", "5", "6", "7", "8", "9"]);
    const six = rows[3];
    expect(Array.from(six.children, (c) => c.textContent)).toEqual(["6", "1", "-50 dBm", "1", "0", "Congested"]);
    expect(Array.from(rows[0].children, (c) => c.textContent)).toEqual(["3", "0", "—", "0", "1", "Congested"]);
  });
});
