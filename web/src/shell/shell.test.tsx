import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import "../i18n";
import { installFakeIpc } from "../test/fakeIpc";
import type { InterfaceInfo } from "../lib/interfaces/types";
import { initialInterfaceState, useInterfaceStore } from "../stores/interfaceStore";
import { AppRoutes } from "./AppRoutes";
import { navMatches, pageForPath } from "./nav";

const iface = (over: Partial<InterfaceInfo>): InterfaceInfo => ({
  name: "eth0",
  description: null,
  ipv4: [],
  ipv6: [],
  mac: "52:54:00:12:34:56",
  is_up: true,
  is_loopback: false,
  ...over,
});

describe("navigation", () => {
  it.each([
    ["/", "Health Check"],
    ["/settings", "Settings"],
    ["/terminal/abc", "Terminal"],
    ["/path", "Path Analysis"],
    ["/nowhere", "Health Check"],
  ])("%s is titled %s", (path, label) => {
    expect(pageForPath(path).label).toBe(label);
  });

  it.each([
    ["/", "/", true],
    ["/", "/path", false],
    ["/terminal", "/terminal", true],
    ["/terminal", "/terminal/pane-2", true],
    ["/scan", "/scanner", false],
  ])("entry %s active on %s: %s", (entry, path, active) => {
    expect(navMatches(entry, path)).toBe(active);
  });
});

function renderPro(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  );
}

describe("pro shell", () => {
  // First in this file: a lazy page once loaded would render at once too.
  // The pages of the main module (the Health Check, and the Speed Test and Video Check that the
  // guided home shows as tabs): no await, their first render is the page itself.
  it.each([
    ["/", () => screen.getByRole("tab", { name: "Guided Health Check" })],
    ["/speed", () => screen.getByText(/^Measures download and upload throughput/)],
    ["/video", () => screen.getByText(/^Will calls work well from this device/)],
  ])("shows %s at once, without waiting for a page module", (path, find) => {
    useInterfaceStore.setState(initialInterfaceState);
    renderPro(path);
    expect(find()).toBeTruthy();
    expect(document.querySelector("main [role=status] .animate-spin")).toBeNull();
  });

  it("redirects an unknown path to Health Check and resolves every page route", async () => {
    useInterfaceStore.setState(initialInterfaceState);
    renderPro("/does-not-exist");
    expect(await screen.findByRole("heading", { level: 1, name: "Health Check" })).toBeTruthy();
    for (const link of screen.getAllByRole("link").filter((a) => a.getAttribute("href")?.startsWith("/"))) {
      fireEvent.click(link);
      const href = link.getAttribute("href")!;
      // Pages in their own module arrive a moment later.
      await waitFor(() => {
        expect(screen.getByRole("heading", { level: 1 }).textContent, href).toBe(pageForPath(href).label);
        expect(link.getAttribute("aria-current")).toBe("page");
      });
    }
    // Every page module loads for the first time here; a loaded machine needs more than the default.
  }, 60_000);

  it("without packet sockets shows the banner, only auto-detect, and never lists interfaces", async () => {
    useInterfaceStore.setState(initialInterfaceState);
    const ipc = installFakeIpc({ is_npcap_available: () => false, list_interfaces: () => [] });
    renderPro("/");
    expect(await screen.findByText("Packet capture is not available")).toBeTruthy();
    const select = screen.getByLabelText("Active network interface") as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["Auto-detect interface"]);
    expect(ipc.calls.some((c) => c.cmd === "list_interfaces")).toBe(false);
    expect(ipc.calls.some((c) => c.cmd === "install_npcap")).toBe(false);
    // Linux has no capture driver: the banner never asks for one to be installed.
    const banner = screen.getByText("Packet capture is not available").parentElement!.parentElement!;
    expect(banner.textContent).not.toMatch(/npcap|driver|install/i);
  });

  it("a failed capture check shows its text in the banner; the check that finds rights removes it", async () => {
    useInterfaceStore.setState(initialInterfaceState);
    const ipc = installFakeIpc({ is_npcap_available: () => false });
    renderPro("/");
    const again = await screen.findByRole("button", { name: "Check again" });
    ipc.handlers.set("is_npcap_available", () => Promise.reject("Command is_npcap_available not allowed by ACL"));
    fireEvent.click(again);
    expect(await screen.findByText("Command is_npcap_available not allowed by ACL")).toBeTruthy();
    ipc.handlers.set("is_npcap_available", () => true);
    ipc.handlers.set("list_interfaces", () => []);
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await waitFor(() => expect(screen.queryByText("Packet capture is not available")).toBeNull());
  });

  it("offers only selectable interfaces, labelled with their first IPv4", async () => {
    useInterfaceStore.setState(initialInterfaceState);
    installFakeIpc({
      is_npcap_available: () => true,
      list_interfaces: () => [
        iface({ name: "eth0", ipv4: ["192.168.1.20", "10.0.0.2"] }),
        iface({ name: "wlan0", is_up: false }),
        iface({ name: "lo", description: "Software Loopback Interface", mac: null }),
        iface({ name: "LoopbackX" }),
        iface({ name: "tun0", mac: "00:00:00:00:00:00", ipv4: ["10.8.0.1"] }),
        iface({ name: "br0", is_up: false, mac: null }),
      ],
    });
    renderPro("/");
    const select = (await screen.findByLabelText("Active network interface")) as HTMLSelectElement;
    await act(async () => {});
    expect([...select.options].map((o) => o.text)).toEqual(["Auto-detect interface", "eth0 · 192.168.1.20", "wlan0"]);
    fireEvent.change(select, { target: { value: "wlan0" } });
    expect(useInterfaceStore.getState().selected).toBe("wlan0");
    fireEvent.change(select, { target: { value: "" } });
    expect(useInterfaceStore.getState().selected).toBeNull();
    expect(screen.queryByText("Packet capture is not available")).toBeNull();
  });
});

describe("InterfaceStore.refresh", () => {
  it("marks the preview, keeps the list on failure", async () => {
    useInterfaceStore.setState({ ...initialInterfaceState, list: [iface({})] });
    await useInterfaceStore.getState().refresh();
    expect(useInterfaceStore.getState()).toMatchObject({ error: "preview", list: [] });

    useInterfaceStore.setState({ ...initialInterfaceState, list: [iface({})] });
    installFakeIpc({ is_npcap_available: () => true, list_interfaces: () => Promise.reject("boom") });
    await useInterfaceStore.getState().refresh();
    expect(useInterfaceStore.getState()).toMatchObject({ error: "boom", loading: false });
    expect(useInterfaceStore.getState().list).toHaveLength(1);
  });
});

describe("route error boundary", () => {
  let thrown: unknown = new Error("boom: <b>not markup</b>");
  function Broken(): never {
    throw thrown;
  }

  it("names a thrown backend error text (a plain string) as well", async () => {
    const { RouteErrorBoundary } = await import("../components/RouteErrorBoundary");
    thrown = "Command vault_status not found";
    vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      render(
        <RouteErrorBoundary>
          <Broken />
        </RouteErrorBoundary>,
      );
    } finally {
      thrown = new Error("boom: <b>not markup</b>");
    }
    expect(screen.getByText("Command vault_status not found")).toBeTruthy();
  });

  it("shows a failing page's error in its place and keeps the rest rendering", async () => {
    const { RouteErrorBoundary } = await import("../components/RouteErrorBoundary");
    const quiet = console.error;
    console.error = () => {};
    try {
      render(
        <div>
          <p>sidebar stays</p>
          <RouteErrorBoundary>
            <Broken />
          </RouteErrorBoundary>
        </div>,
      );
    } finally {
      console.error = quiet;
    }
    expect(screen.getByText("sidebar stays")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("This page ran into a problem");
    // The message is shown as text, never as markup.
    expect(screen.getByText("boom: <b>not markup</b>")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });
});
