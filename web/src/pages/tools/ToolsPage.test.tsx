import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../i18n";
import { installFakeIpc } from "../../test/fakeIpc";
import { ToolsPage } from "./ToolsPage";
import { readSubnetInput } from "./SubnetTab";
import { GEOIP_DELAY_MS } from "./IpInspectorTab";

vi.mock("qrcode", () => ({
  default: { toDataURL: vi.fn(async () => "data:image/png;base64,iVBORw0KGgo=") },
}));

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

function openTab(name: string) {
  fireEvent.click(screen.getByRole("tab", { name }));
}

function typeInto(label: string | RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

beforeEach(() => render(<ToolsPage />));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("tools page frame", () => {
  it("has the nine tabs in order and keeps a visited tab's input", () => {
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual([
      "Subnet", "MAC / OUI", "IP Inspector", "BGP / ASN", "Config Diff", "Encode / Hash", "Generators", "VLSM Planner", "QR Code",
    ]);
    typeInto("IP address or CIDR", "172.16.5.4");
    openTab("VLSM Planner");
    openTab("Subnet");
    expect(screen.getByLabelText("IP address or CIDR")).toHaveProperty("value", "172.16.5.4");
  });
});

describe("subnet tab", () => {
  const field = () => screen.getByLabelText("IP address or CIDR") as HTMLInputElement;
  /** One key at a time, as a user types at the end of the field: each key adds to what it shows. */
  function typeKeys(text: string) {
    for (const ch of text) fireEvent.change(field(), { target: { value: field().value + ch } });
  }
  /** An edit inside the field: `remove` backspaces before `at`, then `insert` typed there. */
  function editAt(at: number, remove: number, insert: string) {
    for (let i = 0; i < remove; i++) {
      const v = field().value;
      fireEvent.change(field(), { target: { value: v.slice(0, at - i - 1) + v.slice(at - i) } });
    }
    let pos = at - remove;
    for (const ch of insert) {
      const v = field().value;
      fireEvent.change(field(), { target: { value: v.slice(0, pos) + ch + v.slice(pos) } });
      pos++;
    }
  }

  it.each([
    ["10.0.0.0/8", 24, "10.0.0.0", 8],
    ["10.0.0.0/", 24, "10.0.0.0", 24],
    ["10.0.0.0/99", 24, "10.0.0.0", 32],
    [" 2001:db8::/200", 24, "2001:db8::", 128],
    ["10.0.0.0/x", 24, "10.0.0.0", 24],
    ["10.0.0.1", 16, "10.0.0.1", 16],
  ])("the text %j (prefix %i) reads as %j and /%i", (typed, prefix, address, next) =>
    expect(readSubnetInput(typed, prefix)).toEqual({ address, prefix: next }));

  it("takes a CIDR typed key by key, pasted whole, or edited", () => {
    typeInto("IP address or CIDR", "");
    typeKeys("192.168.1.10/26");
    expect(field().value).toBe("192.168.1.10/26");
    expect(screen.getByTestId("prefix").textContent).toBe("/26");
    expect(screen.getByText("192.168.1.0/26")).toBeTruthy();
    expect(screen.queryByText("Invalid")).toBeNull();

    typeInto("IP address or CIDR", "10.20.0.0/16");
    expect(screen.getByTestId("prefix").textContent).toBe("/16");
    expect(screen.getByText("10.20.0.0/16")).toBeTruthy();

    // Deleting the prefix digits back to the slash keeps the last prefix until new digits come.
    typeInto("IP address or CIDR", "10.20.0.0/");
    expect(screen.getByTestId("prefix").textContent).toBe("/16");
    typeKeys("20");
    expect(field().value).toBe("10.20.0.0/20");
    expect(screen.getByTestId("prefix").textContent).toBe("/20");

    // Editing inside the field: the address's second part, then the prefix's last digit.
    editAt(5, 2, "30");
    expect(field().value).toBe("10.30.0.0/20");
    expect(screen.getByText("10.30.0.0/20")).toBeTruthy();
    editAt(12, 1, "4");
    expect(field().value).toBe("10.30.0.0/24");
    expect(screen.getByTestId("prefix").textContent).toBe("/24");
    expect(screen.getByText("10.30.0.0/24")).toBeTruthy();

    // The slider rewrites the prefix in the field.
    fireEvent.change(screen.getByLabelText("Prefix length"), { target: { value: "22" } });
    expect(field().value).toBe("10.30.0.0/22");
    expect(screen.getByText("10.30.0.0/22")).toBeTruthy();
  });

  it("computes the /31 case", () => {
    typeInto("IP address or CIDR", "10.0.0.0/31");
    expect(screen.getByTestId("prefix").textContent).toBe("/31");
    expect(screen.getByText("/31 point-to-point")).toBeTruthy();
    expect(screen.getByTestId("usable").textContent).toBe("2");
    const broadcast = screen.getByText("Broadcast").parentElement!;
    expect(within(broadcast).getByText("10.0.0.1").className).toContain("line-through");
    expect(within(broadcast).queryByRole("button")).toBeNull();
  });

  it("shows the IPv6 prefix card and hides results for invalid text", () => {
    typeInto("IP address or CIDR", "2001:db8::/48");
    expect(screen.getByText("2001:0db8:0000:0000:0000:0000:0000:0000")).toBeTruthy();
    expect(screen.getByText("2001:db8:0:ffff:ffff:ffff:ffff:ffff")).toBeTruthy();
    expect(screen.getByTestId("total").textContent).toBe("1.20 × 10²⁴");
    typeInto("IP address or CIDR", "01.2.3.4");
    expect(screen.getByText("Invalid")).toBeTruthy();
    expect(screen.queryByTestId("total")).toBeNull();
  });
});

describe("VLSM planner tab", () => {
  beforeEach(() => openTab("VLSM Planner"));

  it("plans, aggregates and checks containment with the defaults", () => {
    expect(screen.getAllByTestId("vlsm-row").map((r) => r.children[1].textContent)).toEqual([
      "192.168.1.0/26", "192.168.1.64/27", "192.168.1.96/28", "192.168.1.112/31",
    ]);
    expect(screen.getByText("4 subnets allocated")).toBeTruthy();
    expect(screen.getByText("45% of 256 addresses used")).toBeTruthy();
    expect(screen.getByText("192.168.1.128/25 · 128")).toBeTruthy();
    expect(screen.getAllByTestId("aggregate-row").map((r) => r.textContent)).toEqual(["192.168.0.0/22"]);
    expect(screen.getByText("Aggregated to 1 block")).toBeTruthy();
    expect(screen.getByText("Inside")).toBeTruthy();
    expect(screen.getByTestId("containment").textContent).toBe("192.168.1.42 is within 192.168.1.0/24");
  });

  it("shows errors in place of results and an empty state for a blank field", () => {
    typeInto("Required hosts per subnet", "500");
    expect(screen.getByRole("alert").textContent).toBe('Cannot fit "Subnet 1" (500 hosts → /23) — 192.168.1.0/24 is exhausted');
    expect(screen.queryAllByTestId("vlsm-row")).toHaveLength(0);
    typeInto("IP address", " ");
    expect(screen.getByText("Enter an address and a network")).toBeTruthy();
  });
});

describe("IP inspector tab", () => {
  beforeEach(() => openTab("IP Inspector"));

  it("shows the numeric forms of an IPv4 address and none for IPv6", () => {
    expect(screen.getByTestId("category").textContent).toBe("Public");
    expect(screen.getByText("134,744,072")).toBeTruthy();
    expect(screen.getByText("0x08080808")).toBeTruthy();
    typeInto("IP address (v4 or v6)", "fe80::1");
    expect(screen.getByTestId("category").textContent).toBe("Link-local");
    expect(screen.queryByText("Integer")).toBeNull();
    expect(screen.queryByText("Legacy class")).toBeNull();
    typeInto("IP address (v4 or v6)", "10.0.0.256");
    expect(screen.getByText("Not a valid IP address")).toBeTruthy();
  });

  it("fills in the detected address, and names the service when it fails", async () => {
    const fetchMock = vi.fn(async () => json({ ip: "198.51.100.7" }));
    vi.stubGlobal("fetch", fetchMock);
    fireEvent.click(screen.getByRole("button", { name: "Detect My IP" }));
    await waitFor(() => expect(screen.getByLabelText("IP address (v4 or v6)")).toHaveProperty("value", "198.51.100.7"));
    expect(String((fetchMock.mock.calls[0] as unknown[])[0])).toBe("https://api.ipify.org?format=json");

    vi.stubGlobal("fetch", vi.fn(async () => new Response("busy", { status: 503 })));
    fireEvent.click(screen.getByRole("button", { name: "Detect My IP" }));
    expect(await screen.findByText("Could not reach api.ipify.org — check your internet connection.")).toBeTruthy();
    expect(screen.getByLabelText("IP address (v4 or v6)")).toHaveProperty("value", "198.51.100.7");
  });
});

describe("GeoIP lookup in the inspector", () => {
  it("sends one lookup 250 ms after the last key stroke, only in the desktop app", async () => {
    const ipc = installFakeIpc({
      geoip_lookup: () => ({ hasDatabase: true, country: "United States", countryCode: "US", city: "Mountain View", latitude: 1, longitude: 2 }),
    });
    vi.useFakeTimers();
    openTab("IP Inspector");
    for (const text of ["8.8.4", "8.8.4.", "8.8.4.4"]) {
      typeInto("IP address (v4 or v6)", text);
      await act(async () => vi.advanceTimersByTime(GEOIP_DELAY_MS - 50));
    }
    expect(ipc.calls.filter((c) => c.cmd === "geoip_lookup")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(50));
    expect(ipc.calls.filter((c) => c.cmd === "geoip_lookup")).toEqual([{ cmd: "geoip_lookup", args: { ip: "8.8.4.4" } }]);
    expect(screen.getByText("Mountain View, United States")).toBeTruthy();
  });
});

describe("MAC / OUI tab", () => {
  beforeEach(() => openTab("MAC / OUI"));

  it.each([
    ["001b.0c12.3456", "00:1B:0C:12:34:56", "Full MAC", "Unicast", "Universal"],
    ["00-1B-0C-12-34-56", "00:1B:0C:12:34:56", "Full MAC", "Unicast", "Universal"],
    ["00-15-6D", "00:15:6D", "OUI only", "Unicast", "Universal"],
    ["02:00:00:00:00:01", "02:00:00:00:00:01", "Full MAC", "Unicast", "Local"],
    ["01:00:5E:00:00:01", "01:00:5E:00:00:01", "Full MAC", "Multicast", "Universal"],
  ])("%s", (input, normalized, type, cast, admin) => {
    typeInto("MAC address or OUI", input);
    const card = screen.getByTestId("mac-card");
    expect(screen.getByTestId("normalized").textContent).toBe(normalized);
    for (const text of [type, cast, admin]) expect(within(card).getByText(text)).toBeTruthy();
  });

  it("refuses a 7-digit text and counts the bundled table", () => {
    expect(screen.getByText(/bundled OUI entries/)).toBeTruthy();
    typeInto("MAC address or OUI", "00-15-6D-1");
    expect(screen.getByText("Not a valid MAC")).toBeTruthy();
  });
});

describe("BGP / ASN tab", () => {
  const routes: Record<string, unknown> = {
    "asn-neighbours/data.json?resource=AS15169": { data: { neighbours: [{ asn: 3356, type: "left" }, { asn: 64500, type: "right" }] } },
    "announced-prefixes/data.json?resource=AS15169": { data: { prefixes: [{ prefix: "8.8.8.0/24" }] } },
    "asn-neighbours/data.json?resource=AS3356": { data: { neighbours: [] } },
    "announced-prefixes/data.json?resource=AS3356": { data: { prefixes: [{ prefix: "4.0.0.0/9" }] } },
    "routing-status/data.json?resource=1.1.1.1": { data: { bgp_state: "announced", visibility_status: "99%" } },
    "prefix-overview/data.json?resource=1.1.1.1": { data: { prefix: "1.1.1.0/24", asns: [{ asn: 13335, holder: "<b>CLOUDFLARENET</b>" }] } },
  };
  const fetchMock = vi.fn(async (url: RequestInfo | URL) => {
    const key = Object.keys(routes).find((k) => String(url).endsWith(k));
    if (!key) throw new TypeError("Failed to fetch");
    return json(routes[key]);
  });

  beforeEach(() => {
    fetchMock.mockClear();
    vi.stubGlobal("fetch", fetchMock);
    openTab("BGP / ASN");
  });

  it("looks up an address and shows holder names as text", async () => {
    expect(screen.getByText("Inspect BGP Routing")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Lookup" }));
    expect(await screen.findByText("1.1.1.0/24")).toBeTruthy();
    expect(screen.getByTestId("bgp-state").textContent).toBe("announced");
    expect(screen.getByText("<b>CLOUDFLARENET</b>")).toBeTruthy();
  });

  it("inspects a neighbour, not the ASN it came from", async () => {
    typeInto("IP Address, CIDR Prefix, or ASN", "as15169");
    fireEvent.submit(screen.getByLabelText("IP Address, CIDR Prefix, or ASN").closest("form")!);
    expect(await screen.findByText("BGP Neighbours / Peerings (2)")).toBeTruthy();
    expect(screen.getByText("Provider / Peer")).toBeTruthy();
    expect(screen.getByText("Customer / Peer")).toBeTruthy();
    fireEvent.click(within(screen.getAllByTestId("neighbour")[0]).getByRole("button", { name: "Inspect" }));
    expect(await screen.findByText("4.0.0.0/9")).toBeTruthy();
    expect(screen.getByLabelText("IP Address, CIDR Prefix, or ASN")).toHaveProperty("value", "AS3356");
    expect(screen.getByText("No neighbors returned.")).toBeTruthy();
  });

  it("shows the one error text when the service cannot be reached", async () => {
    typeInto("IP Address, CIDR Prefix, or ASN", "AS64511");
    fireEvent.click(screen.getByRole("button", { name: "Lookup" }));
    expect(await screen.findByText(/Failed to query RIPE Stat API/)).toBeTruthy();
  });
});

describe("config diff tab", () => {
  beforeEach(() => openTab("Config Diff"));
  const sides = () => screen.getAllByRole("textbox");

  it("counts changed lines and honours Ignore whitespace", async () => {
    expect(screen.getByText("Compare two configurations")).toBeTruthy();
    fireEvent.change(sides()[0], { target: { value: "a\nb \n" } });
    fireEvent.change(sides()[1], { target: { value: "a\nb\n" } });
    await waitFor(() => expect(screen.getByTestId("added").textContent).toBe("+1"));
    expect(screen.getByTestId("removed").textContent).toBe("−1");
    expect([...screen.getByTestId("diff-view").children].map((r) => r.getAttribute("data-type"))).toEqual(["ctx", "del", "add"]);
    fireEvent.click(screen.getByLabelText("Ignore whitespace"));
    expect(await screen.findByText("No differences")).toBeTruthy();
  });

  it("reads a dropped file into its side", async () => {
    const file = new File(["hostname r1\n"], "r1.cfg");
    fireEvent.drop(sides()[1], { dataTransfer: { files: [file] } });
    await waitFor(() => expect(sides()[1]).toHaveProperty("value", "hostname r1\n"));
  });
});

describe("encode / hash tab", () => {
  beforeEach(() => openTab("Encode / Hash"));

  it("prompts on empty input, then shows all four digests", async () => {
    expect(screen.getByText(/to see its MD5/)).toBeTruthy();
    typeInto("Input", "abc");
    expect(screen.getByTestId("codec-output").textContent).toBe("YWJj");
    await waitFor(() => expect(screen.getByTestId("digest-SHA-256").textContent).toContain("ba7816bf"));
    expect(screen.getByTestId("digest-MD5").textContent).toContain("900150983cd24fb0d6963f7d28e17f72");
  });

  it("shows a decode error where the output would be", () => {
    fireEvent.click(screen.getByRole("button", { name: "Decode" }));
    typeInto("Input", "aGVsb");
    expect(screen.getByRole("alert").textContent).toBe("Invalid Base64 length");
  });
});

describe("generators tab", () => {
  beforeEach(() => openTab("Generators"));

  it("gives no password with every set off, and a fixed OUI MAC", () => {
    for (const label of ["A–Z", "a–z", "0–9", "!@#"]) fireEvent.click(screen.getByLabelText(label));
    expect(screen.getAllByTestId("generated")[0].textContent).toBe("—");
    expect(screen.getByTestId("strength").textContent).toBe("weak");
    expect(screen.getByText("≈ 0 bits of entropy · pool of 0 characters")).toBeTruthy();
    expect(screen.getByTestId("passphrase-info").textContent).toBe("408-word list · ≈ 35 bits of entropy");
    typeInto("OUI prefix (optional)", "00-11-22");
    expect(screen.getAllByTestId("generated")[2].textContent).toMatch(/^00:11:22:/);
    expect(screen.getByTestId("mac-badge").textContent).toBe("Fixed OUI");
  });
});

describe("QR code tab", () => {
  beforeEach(() => openTab("QR Code"));

  it("asks for an SSID and disables export until there is one", () => {
    fireEvent.click(screen.getByRole("button", { name: "WiFi" }));
    expect(screen.getByText("Enter an SSID to preview")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save PNG" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Copy PNG" })).toHaveProperty("disabled", true);
    typeInto("Network name (SSID)", "Lab");
    expect(screen.getByTestId("qr-caption").textContent).toBe('WIFI QR for "Lab"');
    expect(screen.getByRole("button", { name: "Save PNG" })).toHaveProperty("disabled", false);
  });

  it("writes the PNG to the chosen path, and a cancelled dialog is quiet", async () => {
    const ipc = installFakeIpc({ "plugin:dialog|save": () => null, "plugin:fs|write_file": () => null });
    typeInto("Text", "hello");
    fireEvent.click(screen.getByRole("button", { name: "Save PNG" }));
    await waitFor(() => expect(ipc.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]));
    expect(ipc.calls[0].args).toEqual({ options: { defaultPath: "qrcode.png", filters: [{ name: "PNG Image", extensions: ["png"] }] } });
    expect(screen.queryByRole("alert")).toBeNull();

    ipc.handlers.set("plugin:dialog|save", () => "/tmp/q.png");
    fireEvent.click(screen.getByRole("button", { name: "Save PNG" }));
    await waitFor(() => expect(ipc.calls.at(-1)?.cmd).toBe("plugin:fs|write_file"));
    expect(ipc.calls.at(-1)?.args).toEqual({ path: "/tmp/q.png", data: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] });

    ipc.handlers.set("plugin:fs|write_file", () => Promise.reject("disk full"));
    fireEvent.click(screen.getByRole("button", { name: "Save PNG" }));
    expect((await screen.findByRole("alert")).textContent).toBe("disk full");
  });

  it("warns about long payloads", () => {
    typeInto("Text", "x".repeat(501));
    expect(screen.getByText(/Input is 501 characters/)).toBeTruthy();
    expect(screen.getByTestId("qr-caption").textContent).toBe(`${"x".repeat(60)}…`);
  });
});
