import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { hop, update } from "../../test/mtrFixtures";
import { attachMtrListeners, resetMtrStoreForTests, useMtrStore } from "../../stores/mtrStore";
import DiagnosticsPage from "./DiagnosticsPage";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

const TAB_LABELS = ["DNS", "DNS Propagation", "Ping", "Traceroute", "Port Scan", "TLS / SSL", "WHOIS", "Wake-on-LAN"];

function open(tab: string) {
  fireEvent.click(screen.getByRole("tab", { name: tab }));
  return screen.getByRole("tabpanel");
}

function desktop(handlers: Record<string, CommandHandler>): FakeIpc {
  const ipc = installFakeIpc({ stop_mtr: () => null, check_icmp_firewall: () => true, ...handlers });
  render(<DiagnosticsPage />);
  return ipc;
}

const calls = (ipc: FakeIpc, cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const click = async (panel: HTMLElement, name: string | RegExp) => {
  await act(async () => fireEvent.click(within(panel).getByRole("button", { name })));
};

beforeEach(() => resetMtrStoreForTests());
afterEach(() => resetMtrStoreForTests());

describe("Diagnostics page frame", () => {
  it.each(TAB_LABELS.map((l) => [l]))("in the preview %s shows only the desktop-only notice", (label) => {
    render(<DiagnosticsPage />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(TAB_LABELS);
    const panel = open(label);
    expect(within(panel).getAllByText("Available in the desktop app")).toHaveLength(1);
    expect(within(panel).queryByRole("textbox")).toBeNull();
  });
});

describe("DNS tab", () => {
  it("looks up with the system resolver when blank, shows the records, keeps the host across a type switch", async () => {
    const ipc = desktop({
      dns_lookup: () => ({ records: [{ name: "example.com", rtype: "A", ttl: 300, value: "93.184.215.14" }], queryMs: 21.26, resolver: "system" }),
    });
    const panel = screen.getByRole("tabpanel");
    fireEvent.change(within(panel).getByLabelText("Custom nameserver (optional)"), { target: { value: "   " } });
    await click(panel, "Lookup");
    expect(calls(ipc, "dns_lookup")).toEqual([{ host: "example.com", record: "A", server: null }]);
    expect(within(panel).getByText("93.184.215.14")).toBeTruthy();
    expect(within(panel).getByText("21.3 ms")).toBeTruthy();
    expect(within(panel).getByText("1 record")).toBeTruthy();
    expect(within(panel).getByText("TTL 300")).toBeTruthy();

    fireEvent.change(within(panel).getByLabelText("Record"), { target: { value: "REVERSE" } });
    const host = within(panel).getByLabelText("IP address") as HTMLInputElement;
    expect([host.placeholder, host.value]).toEqual(["8.8.8.8", "example.com"]);

    ipc.handlers.set("dns_lookup", () => Promise.reject("REVERSE lookup needs a valid IP address"));
    await click(panel, "Lookup");
    expect(within(panel).getByRole("alert").textContent).toBe("REVERSE lookup needs a valid IP address");
    expect(within(panel).queryByText("93.184.215.14")).toBeNull();
  });

  it("says when the server returned nothing", async () => {
    desktop({ dns_lookup: () => ({ records: [], queryMs: 3, resolver: "1.1.1.1:53 (UDP)" }) });
    const panel = screen.getByRole("tabpanel");
    await click(panel, "Lookup");
    expect(within(panel).getByText("No records returned")).toBeTruthy();
  });
});

describe("DNS propagation tab", () => {
  it("fills each resolver's row from its own answer", async () => {
    const ipc = desktop({
      dns_lookup: ({ server }) => {
        if (server === "8.8.8.8") return { records: [{ value: "192.0.2.1" }], queryMs: 10, resolver: "" };
        if (server === "1.1.1.1") return { records: [], queryMs: 5.56, resolver: "" };
        return Promise.reject("DNS query timed out");
      },
    });
    const panel = open("DNS Propagation");
    await click(panel, "Check Propagation");
    expect(calls(ipc, "dns_lookup")).toHaveLength(8);
    const us = within(panel).getByTestId("prop-row-us");
    expect([us.textContent?.includes("192.0.2.1"), us.textContent?.includes("10.0 ms"), us.textContent?.includes("OK")]).toEqual([true, true, true]);
    const eu = within(panel).getByTestId("prop-row-eu").textContent!;
    expect(eu).toContain("No records returned");
    expect(eu).toContain("5.6 ms");
    const br = within(panel).getByTestId("prop-row-br").textContent!;
    expect(br).toContain("DNS query timed out");
    expect(br).toContain("—");
    expect(br).toContain("Fail");
  });

  it("does nothing for a blank host", async () => {
    const ipc = desktop({ dns_lookup: () => ({ records: [], queryMs: 0, resolver: "" }) });
    const panel = open("DNS Propagation");
    fireEvent.change(within(panel).getByLabelText("Hostname"), { target: { value: "  " } });
    await click(panel, "Check Propagation");
    expect(calls(ipc, "dns_lookup")).toEqual([]);
    expect(within(panel).getAllByText("Idle")).toHaveLength(8);
  });
});

describe("TLS tab", () => {
  const cert = (over: object) => ({
    subject: "CN=example.com",
    issuer: "CN=Test CA",
    notBefore: "2026-01-01 00:00:00 UTC",
    notAfter: "2026-12-30 00:00:00 UTC",
    daysRemaining: 13,
    sans: ["example.com", "www.example.com"],
    serial: "0a:1b",
    sigAlg: "sha256WithRSAEncryption",
    version: "",
    expired: false,
    selfSigned: true,
    ...over,
  });

  it.each([
    ["abc", 443, {}, "Expires in 13d"],
    ["0", 443, { daysRemaining: 14 }, "14d remaining"],
    ["8443", 8443, { expired: true, daysRemaining: -2 }, "Expired"],
  ])("port %j checks %d and shows %j", async (portText, port, over, verdict) => {
    const ipc = desktop({ tls_inspect: () => cert(over) });
    const panel = open("TLS / SSL");
    fireEvent.change(within(panel).getByLabelText("Port"), { target: { value: portText } });
    await click(panel, "Check");
    expect(calls(ipc, "tls_inspect")).toEqual([{ host: "example.com", port }]);
    expect(within(panel).getByTestId("tls-verdict").textContent).toBe(verdict);
    expect(within(panel).getByText("Self-signed")).toBeTruthy();
    expect(within(panel).getByText("Subject Alternative Names (2)")).toBeTruthy();
    expect(within(panel).queryByText("X.509 version")).toBeNull();
  });
});

describe("WHOIS tab", () => {
  it("shows the source and the registration text as plain text", async () => {
    const ipc = desktop({ whois_lookup: ({ query }) => ({ query, source: "RDAP · rdap.example", text: "Domain Name: <i>EXAMPLE.COM</i>" }) });
    const panel = open("WHOIS");
    await click(panel, "Lookup");
    expect(calls(ipc, "whois_lookup")).toEqual([{ query: "example.com" }]);
    expect(within(panel).getByText("RDAP · rdap.example")).toBeTruthy();
    expect(within(panel).getByTestId("whois-text").textContent).toBe("Domain Name: <i>EXAMPLE.COM</i>");
    expect(panel.querySelector("i")).toBeNull();
  });
});

describe("Traceroute tab", () => {
  it("stops the session at the round limit and caps the round shown", async () => {
    const ipc = desktop({ start_mtr: () => "192.0.2.9" });
    const panel = open("Traceroute");
    fireEvent.change(within(panel).getByLabelText("Rounds"), { target: { value: "5" } });
    fireEvent.change(within(panel).getByLabelText("Target"), { target: { value: "  host.example " } });
    await click(panel, "Trace");
    expect(calls(ipc, "start_mtr")).toEqual([{ target: "host.example", options: { protocol: "icmp" } }]);
    act(() => ipc.emit("mtr://update", update(4, [hop(1)])));
    expect(calls(ipc, "stop_mtr")).toHaveLength(0);
    act(() => ipc.emit("mtr://update", update(6, [hop(1), hop(2)])));
    expect(calls(ipc, "stop_mtr")).toHaveLength(1);
    expect(within(panel).getByRole("status").textContent).toContain("Round 5 / 5");
    await act(async () => ipc.emit("mtr://stopped", null));
    expect(within(panel).getByRole("status").textContent).toContain("Complete");
    expect(within(panel).getByTestId("hop-listing").textContent).toContain(" 2. 10.0.0.2");
    act(() => ipc.emit("mtr://update", update(9, [])));
    expect(within(panel).getByTestId("hop-listing").textContent).toContain(" 2. 10.0.0.2");
  });

  it.each([
    ["off Windows says how to open ping sockets, never names the capability helper, and offers no retry", LINUX_UA, false],
    ["on Windows asks for administrator rights and retries unprivileged", WINDOWS_UA, true],
  ])("a privilege failure %s", async (_name, agent, retry) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    const ipc = desktop({ start_mtr: () => "192.0.2.9", fix_icmp_firewall: () => null });
    const panel = open("Traceroute");
    await click(panel, "Trace");
    await act(async () => ipc.emit("mtr://error", { message: "Operation not permitted", needsPrivilege: true }));
    expect(within(panel).getByText("Elevated privileges required")).toBeTruthy();
    expect(within(panel).queryByRole("alert")).toBeNull();
    const card = within(panel).getByText("Elevated privileges required").parentElement!.textContent!;
    expect(card).toContain("Operation not permitted");
    if (retry) {
      expect(card).toContain("administrator");
      await click(panel, "Retry in unprivileged mode");
      expect(calls(ipc, "start_mtr").at(-1)).toEqual({ target: "one.one.one.one", options: { protocol: "icmp", unprivileged: true } });
    } else {
      expect(card).toContain('sudo sysctl -w net.ipv4.ping_group_range="0 2147483647"');
      expect(card).not.toMatch(/vorlinde-netcap|setcap/);
      expect(card).not.toMatch(/\broot\b|CAP_NET_RAW/);
      // The backend already fell back to the unprivileged engine: asking for it again cannot help.
      expect(within(panel).queryByRole("button", { name: "Retry in unprivileged mode" })).toBeNull();
    }
  });

  it("after an all-timed-out run off Windows offers the unprivileged retry, never after an unprivileged run", async () => {
    const ipc = desktop({ start_mtr: () => "192.0.2.9" });
    const panel = open("Traceroute");
    await click(panel, "Trace");
    act(() => ipc.emit("mtr://update", update(1, [hop(1, { lossPct: 100, recv: 0 })])));
    await act(async () => ipc.emit("mtr://stopped", null));
    expect(within(panel).getByTestId("trace-timed-out").textContent).toContain("a firewall on this computer or along the path");
    expect(within(panel).getByTestId("trace-timed-out").textContent).not.toMatch(/\broot\b|CAP_NET_RAW/);
    await click(panel, "Retry in unprivileged mode");
    act(() => ipc.emit("mtr://update", update(1, [hop(1, { lossPct: 100, recv: 0 })])));
    await act(async () => ipc.emit("mtr://stopped", null));
    expect(within(panel).queryByTestId("trace-timed-out")).toBeNull();
  });

  it("shows a start failure verbatim and ends the run when the page is left", async () => {
    const ipc = desktop({ start_mtr: () => Promise.reject("A target host or IP is required") });
    const panel = open("Traceroute");
    await click(panel, "Trace");
    expect(within(panel).getByRole("alert").textContent).toBe("A target host or IP is required");
    ipc.handlers.set("start_mtr", () => "192.0.2.9");
    await click(panel, "Trace");
    expect(within(panel).queryByRole("alert")).toBeNull();
    const stopsBefore = calls(ipc, "stop_mtr").length;
    cleanup();
    await act(async () => {});
    expect(calls(ipc, "stop_mtr")).toHaveLength(stopsBefore + 1);
  });

  it("owns its trace: its failure and its hops never reach the Path Analysis store", async () => {
    const ipc = desktop({ start_mtr: () => "192.0.2.9" });
    await act(async () => attachMtrListeners()); // as the interface does when it starts
    const panel = open("Traceroute");
    await click(panel, "Trace");
    act(() => ipc.emit("mtr://update", update(1, [hop(1)])));
    await act(async () => ipc.emit("mtr://error", { message: "Network is unreachable", needsPrivilege: false }));
    expect(within(panel).getByRole("alert").textContent).toBe("Network is unreachable");
    expect(useMtrStore.getState()).toMatchObject({ error: null, running: false, hops: [], round: 0 });

    // A Path Analysis trace started meanwhile takes the session: the tab's run ends, and the
    // events are the store's again.
    await click(panel, "Trace");
    useMtrStore.getState().setTarget("198.51.100.1");
    await act(async () => useMtrStore.getState().start());
    expect(within(panel).getByRole("button", { name: "Trace" })).toBeTruthy();
    await act(async () => ipc.emit("mtr://error", { message: "Operation not permitted", needsPrivilege: true }));
    expect(useMtrStore.getState().error).toEqual({ message: "Operation not permitted", needsPrivilege: true });
    expect(within(panel).queryByText("Elevated privileges required")).toBeNull();
  });
});

describe("Port Scan tab", () => {
  it("scans the common ports and counts the open ones", async () => {
    const ipc = desktop({
      parse_ports_spec: ({ spec }) => String(spec).split(",").map(Number),
      port_scan: ({ ports }) => (ports as number[]).map((port) => ({ port, open: port === 443, service: port === 443 ? "https" : null })),
    });
    const panel = open("Port Scan");
    fireEvent.click(within(panel).getByRole("button", { name: "Common ports" }));
    await click(panel, "Scan");
    expect(calls(ipc, "parse_ports_spec")[0].spec).toBe("21,22,23,25,53,80,110,143,443,445,587,993,995,3306,3389,5432,8080,8443");
    expect(within(panel).getByText("1 open")).toBeTruthy();
    expect(within(panel).getByText("18 ports probed")).toBeTruthy();
    expect(within(panel).getByText("https")).toBeTruthy();
    // The state is named in words, not only by colour and an icon a screen reader skips.
    const cells = Array.from(within(panel).getByTestId("port-grid").querySelectorAll("[data-open]"));
    const read = (port: number) => cells.find((c) => c.textContent?.startsWith(`${port} `))?.textContent;
    expect(read(443)).toMatch(/^443 open/);
    expect(read(22)).toMatch(/^22 closed/);
  });

  it("shows a parse failure verbatim and clears the rows", async () => {
    const ipc = desktop({ parse_ports_spec: () => [80], port_scan: () => [{ port: 80, open: false, service: "http" }] });
    const panel = open("Port Scan");
    await click(panel, "Scan");
    expect(within(panel).getByText("0 open")).toBeTruthy();
    ipc.handlers.set("parse_ports_spec", () => Promise.reject("Ports must be 1–65535: 0"));
    await click(panel, "Scan");
    expect(within(panel).getByRole("alert").textContent).toBe("Ports must be 1–65535: 0");
    expect(within(panel).queryByTestId("port-grid")).toBeNull();
  });
});

describe("Wake-on-LAN tab", () => {
  it("sends a blank broadcast as null, names the default, and hides the success when the MAC changes", async () => {
    const ipc = desktop({ wake_on_lan: () => null });
    const panel = open("Wake-on-LAN");
    const mac = within(panel).getByLabelText("MAC address");
    fireEvent.change(mac, { target: { value: "00-1a-2b-3c-4d-5e" } });
    fireEvent.change(within(panel).getByLabelText("Broadcast address"), { target: { value: "   " } });
    await click(panel, /Send magic packet/);
    expect(calls(ipc, "wake_on_lan")).toEqual([{ mac: "00-1a-2b-3c-4d-5e", broadcast: null }]);
    expect(within(panel).getByText("Magic packet sent to 00-1a-2b-3c-4d-5e via 255.255.255.255:9.")).toBeTruthy();
    fireEvent.change(mac, { target: { value: "00-1a-2b-3c-4d-5f" } });
    expect(within(panel).queryByText(/Magic packet sent/)).toBeNull();

    ipc.handlers.set("wake_on_lan", () => Promise.reject("Invalid hex in MAC address"));
    await click(panel, /Send magic packet/);
    expect(within(panel).getByRole("alert").textContent).toBe("Invalid hex in MAC address");
  });

  it("keeps each tab's inputs when switching away and back", () => {
    desktop({});
    fireEvent.change(within(open("Wake-on-LAN")).getByLabelText("MAC address"), { target: { value: "aa:bb" } });
    open("DNS");
    expect((within(open("Wake-on-LAN")).getByLabelText("MAC address") as HTMLInputElement).value).toBe("aa:bb");
  });
});
