import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { hop } from "../../test/mtrFixtures";
import { PREVIEW_REPORT } from "../../lib/health/engine";
import { create } from "zustand";
import { connectNeighborSource, type NeighborSource } from "../../lib/topology/neighbors";
import { useHealthStore } from "../../stores/healthStore";
import { resetMtrStoreForTests, useMtrStore } from "../../stores/mtrStore";
import TopologyPage from "./TopologyPage";

const IFACES = [
  { name: "lo", description: null, ipv4: ["127.0.0.1"], ipv6: [], mac: "00:00:00:00:00:00", is_up: true, is_loopback: true },
  { name: "eth0", description: null, ipv4: ["10.20.30.40"], ipv6: [], mac: "aa:bb:cc:dd:ee:01", is_up: true, is_loopback: false },
];

function desktop(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  return installFakeIpc({ list_interfaces: () => IFACES, save_text_file: () => true, ...handlers });
}

/** A stand-in neighbour store with the discovery store's shape. */
function neighbourStore(records: unknown[]): NeighborSource & { push(r: unknown): void } {
  let state = { neighbors: new Map(records.map((r, i) => [String(i), r])) };
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    push(r) {
      state = { neighbors: new Map([...state.neighbors, [String(state.neighbors.size), r]]) };
      listeners.forEach((l) => l());
    },
  };
}

const nodeIds = () => Array.from(document.querySelectorAll("[data-node-id]"), (n) => n.getAttribute("data-node-id"));
const labelOf = (id: string) =>
  Array.from(document.querySelectorAll("[data-node-id]")).find((n) => n.getAttribute("data-node-id") === id)?.querySelector("text")?.textContent;

beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 1000 });
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
});
beforeEach(() => {
  resetMtrStoreForTests();
  useHealthStore.setState({ report: null });
  connectNeighborSource(neighbourStore([]));
});
afterEach(() => connectNeighborSource(null));

describe("Topology page", () => {
  it("opens again, with the real neighbour store, after it was left", async () => {
    const store = create(() => ({ neighbors: new Map<string, unknown>([["k", { protocol: "CDP", sourceMac: "00:aa:bb:cc:dd:ee", portId: "Gi1/0/3" }]]) }));
    connectNeighborSource(store);
    for (let visit = 0; visit < 2; visit++) {
      const view = render(<TopologyPage />);
      await act(async () => {});
      expect(nodeIds().some((id) => id?.startsWith("switch-00:aa:bb:cc:dd:ee"))).toBe(true);
      view.unmount();
    }
  });

  it("in the preview calls nothing, offers no scan and draws this host alone", async () => {
    render(<TopologyPage />);
    await act(async () => {});
    expect(screen.getByText("LAN scans run only in the Vorlinde desktop app.")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Scan LAN/ }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("img", { name: "Network topology map" })).toBeTruthy();
    expect(nodeIds()).toEqual(["this-host"]);
    expect(labelOf("this-host")).toBe("This host");
    expect(screen.getAllByTestId("topology-source").map((c) => c.textContent)).toEqual([
      "PathRun a trace on the Path Analysis page to draw the routed path.",
      "Switch neighborsStart a capture on the Switch Discovery page to add the switch port.",
      "LAN hostsScan a subnet below to add the hosts that answer.",
    ]);
  });

  it("draws the host, gateway, path, neighbours and swept hosts, and follows the stores", async () => {
    const neighbours = neighbourStore([{ protocol: "LLDP", sourceMac: "00:11:22:33:44:55", portId: "ge-0/0/7", deviceId: "edge-sw" }]);
    connectNeighborSource(neighbours);
    useHealthStore.setState({ report: { ...PREVIEW_REPORT, gateway: "10.20.30.1" } });
    useMtrStore.setState({ target: "example.net", targetIp: "192.0.2.7", hops: [hop(1, { hosts: ["10.20.30.1"] }), hop(2)] });
    const ipc = desktop({
      subnet_sweep: () => [
        { ip: "10.20.30.1", hostname: null, mac: null, openPorts: [] },
        { ip: "10.20.30.9", hostname: "<img src=x onerror=alert(1)>", mac: null, openPorts: [22] },
      ],
    });
    render(<TopologyPage />);
    await waitFor(() => expect(labelOf("this-host")).toBe("This host (eth0)"));
    const cidr = screen.getByLabelText("LAN subnet (CIDR)") as HTMLInputElement;
    expect(cidr.value).toBe("10.20.30.0/24");
    expect(nodeIds()).toEqual(["this-host", "gateway", "hop-2", "target", "switch-00:11:22:33:44:55-ge-0/0/7"]);

    await act(async () => fireEvent.keyDown(cidr, { key: "Enter" }));
    expect(ipc.calls.find((c) => c.cmd === "subnet_sweep")?.args).toEqual({ cidr: "10.20.30.0/24", ports: [] });
    expect(nodeIds()).toContain("host-10.20.30.9");
    expect(nodeIds()).not.toContain("host-10.20.30.1");
    expect(labelOf("host-10.20.30.9")).toBe("<img src=x onerror=…");
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("2 hosts found")).toBeTruthy(); // every swept host counts, drawn or not
    expect(screen.getByText("2 hops from Path Analysis")).toBeTruthy();

    act(() => neighbours.push({ protocol: "CDP", sourceMac: "00:11:22:33:44:55", portId: "ge-0/0/8" }));
    expect(screen.getByText("2 neighbors heard")).toBeTruthy();
    expect(nodeIds()).toContain("switch-00:11:22:33:44:55-ge-0/0/8");

    fireEvent.mouseEnter(document.querySelector('[data-node-id="hop-2"]')!);
    expect(screen.getByRole("tooltip").textContent).toContain("Address: 10.0.0.2");
  });

  it("keeps the previous hosts and shows the text when a sweep fails; Refresh asks again", async () => {
    let fail = false;
    const ipc = desktop({
      subnet_sweep: () => {
        if (fail) throw "CIDR /8 expands to 16777214 hosts (limit 1024). Use a /22 or smaller block.";
        return [{ ip: "10.20.30.5", hostname: "nas", mac: null, openPorts: [] }];
      },
    });
    render(<TopologyPage />);
    await waitFor(() => expect(labelOf("this-host")).toBe("This host (eth0)"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Scan LAN/ })));
    fail = true;
    fireEvent.change(screen.getByLabelText("LAN subnet (CIDR)"), { target: { value: "10.0.0.0/8" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Scan LAN/ })));
    expect(screen.getByRole("alert").textContent).toBe("CIDR /8 expands to 16777214 hosts (limit 1024). Use a /22 or smaller block.");
    expect(nodeIds()).toContain("host-10.20.30.5");

    ipc.handlers.set("list_interfaces", () => {
      throw "no interfaces";
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Refresh/ })));
    expect(ipc.calls.filter((c) => c.cmd === "list_interfaces")).toHaveLength(2);
    expect(labelOf("this-host")).toBe("This host (eth0)"); // a failed refresh keeps what was known
  });

  it("saves the SVG through the backend as topology.svg, texts escaped", async () => {
    useMtrStore.setState({ target: "a<b>&c", targetIp: null, hops: [hop(1)] });
    const ipc = desktop();
    render(<TopologyPage />);
    await waitFor(() => expect(labelOf("this-host")).toBe("This host (eth0)"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "SVG" })));
    const saved = ipc.calls.find((c) => c.cmd === "save_text_file")!;
    expect(saved.args.filename).toBe("topology.svg");
    expect(String(saved.args.contents)).toContain(">a&lt;b&gt;&amp;c</text>");
  });
});
