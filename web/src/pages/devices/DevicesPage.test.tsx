import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { attachDevicesListeners, resetDevicesStoreForTests, useDevicesStore } from "../../stores/devicesStore";
import DevicesPage from "./DevicesPage";

async function desktop(handlers: Record<string, CommandHandler> = {}): Promise<FakeIpc> {
  const ipc = installFakeIpc({
    snmp_get: () => [],
    snmp_walk: () => [],
    tftp_start: (a) => a.port,
    tftp_stop: () => null,
    syslog_start: (a) => a.port,
    syslog_stop: () => null,
    ...handlers,
  });
  await attachDevicesListeners();
  return ipc;
}

const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:"));
const openTab = (name: RegExp) => fireEvent.click(screen.getByRole("tab", { name }));
const click = (name: string | RegExp) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

beforeEach(() => resetDevicesStoreForTests());
afterEach(() => resetDevicesStoreForTests());

describe("Devices page", () => {
  it("in the preview shows the desktop notice in every tab and touches nothing", async () => {
    render(<DevicesPage />);
    for (const tab of [/SNMP/, /TFTP Server/, /Syslog/]) openTab(tab);
    expect(screen.getAllByText("Available in the desktop app")).toHaveLength(3);
    await attachDevicesListeners();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  describe("SNMP", () => {
    it("asks for an agent before any query, then sends the OIDs as typed pieces", async () => {
      const ipc = await desktop({
        snmp_get: () => [
          { oid: "1.3.6.1.2.1.1.5.0", name: "sysName", type: "OctetString", value: "<img src=x onerror=alert(1)>" },
          { oid: "1.3.6.1.4.1.9.1", name: null, type: "Null", value: "" },
        ],
      });
      render(<DevicesPage />);
      await click("Get");
      expect(screen.getByRole("alert").textContent).toBe("Enter the SNMP agent's IP address.");
      expect(commands(ipc)).toEqual([]);

      fireEvent.change(screen.getByLabelText("Agent host (IP)"), { target: { value: " 10.0.0.2 " } });
      fireEvent.change(screen.getByLabelText("Community"), { target: { value: " s3cret " } });
      fireEvent.change(screen.getByLabelText("OID"), { target: { value: "1.3.6.1.2.1.1.5.0, ,1.3.6.1.4.1.9.1" } });
      await act(async () => fireEvent.keyDown(screen.getByLabelText("Agent host (IP)"), { key: "Enter" }));
      expect(commands(ipc)).toEqual([
        { cmd: "snmp_get", args: { host: "10.0.0.2", community: " s3cret ", oids: ["1.3.6.1.2.1.1.5.0", "1.3.6.1.4.1.9.1"] } },
      ]);
      expect(screen.getByText("2 vars")).toBeTruthy();
      expect(screen.getByText("from 10.0.0.2")).toBeTruthy();
      const cells = screen.getAllByTestId("snmp-row").map((r) => Array.from(r.children, (c) => c.textContent));
      expect(cells).toEqual([
        ["1.3.6.1.2.1.1.5.0", "sysName", "OctetString", "<img src=x onerror=alert(1)>"],
        ["1.3.6.1.4.1.9.1", "—", "Null", "—"],
      ]);
      expect(document.querySelector("img")).toBeNull();
    });

    it("a walk of thousands of rows draws only those in view, in a table that gives its full size", async () => {
      await desktop({
        snmp_walk: () => Array.from({ length: 3000 }, (_, i) => ({ oid: `1.3.6.1.2.1.2.2.1.2.${i + 1}`, name: "ifDescr", type: "OctetString", value: `port ${i + 1}` })),
      });
      render(<DevicesPage />);
      fireEvent.change(screen.getByLabelText("Agent host (IP)"), { target: { value: "10.0.0.2" } });
      await click("Walk");
      expect(screen.getByText("3000 vars")).toBeTruthy();
      const rows = screen.getAllByTestId("snmp-row");
      expect(rows.length).toBeGreaterThan(5);
      expect(rows.length).toBeLessThan(100);
      expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("3001");
      expect(rows.map((r) => r.getAttribute("aria-rowindex")).slice(0, 2)).toEqual(["2", "3"]);
      const region = screen.getByRole("region", { name: "3000 vars" });
      act(() => region.focus());
      fireEvent.keyDown(region, { key: "End" });
      await act(async () => {});
      expect(document.activeElement?.getAttribute("aria-rowindex")).toBe("3001");
      expect(document.activeElement?.textContent).toContain("port 3000");
    });

    it("runs a quick pick on its OID, shows an empty answer, and clears rows on failure", async () => {
      let fail = false;
      const ipc = await desktop({
        snmp_walk: () => {
          if (fail) throw "Timeout: no response from 10.0.0.2";
          return [];
        },
      });
      render(<DevicesPage />);
      fireEvent.change(screen.getByLabelText("Agent host (IP)"), { target: { value: "10.0.0.2" } });
      await click(/Interfaces/);
      expect((screen.getByLabelText("OID") as HTMLInputElement).value).toBe("1.3.6.1.2.1.2.2.1");
      expect(commands(ipc).at(-1)).toEqual({ cmd: "snmp_walk", args: { host: "10.0.0.2", community: "public", oid: "1.3.6.1.2.1.2.2.1" } });
      expect(screen.getByText("No values returned")).toBeTruthy();
      fail = true;
      await act(async () => fireEvent.keyDown(screen.getByLabelText("OID"), { key: "Enter" }));
      expect(screen.getByRole("alert").textContent).toBe("Timeout: no response from 10.0.0.2");
      expect(screen.queryByText("No values returned")).toBeNull();
    });
  });

  describe("TFTP server", () => {
    it.each([
      ["", "6900", "Choose a directory to serve from."],
      ["  ", "abc", "Choose a directory to serve from."],
      ["/srv/tftp", "0", "Port must be 1–65535."],
      ["/srv/tftp", "65536", "Port must be 1–65535."],
      ["/srv/tftp", "abc", "Port must be 1–65535."],
      ["/srv/tftp", "", "Port must be 1–65535."],
    ])("folder %j and port %j give %s", async (folder, port, text) => {
      const ipc = await desktop();
      render(<DevicesPage />);
      openTab(/TFTP Server/);
      fireEvent.change(screen.getByLabelText("Serve directory"), { target: { value: folder } });
      fireEvent.change(screen.getByLabelText("Port"), { target: { value: port } });
      await click(/Start server/);
      expect(screen.getByRole("alert").textContent).toBe(text);
      expect(commands(ipc)).toEqual([]);
    });

    it("serves, logs each transfer step, keeps running across visits, and stops", async () => {
      const ipc = await desktop();
      const view = render(<DevicesPage />);
      openTab(/TFTP Server/);
      fireEvent.change(screen.getByLabelText("Serve directory"), { target: { value: " /srv/tftp " } });
      fireEvent.change(screen.getByLabelText("Port"), { target: { value: "6900abc" } });
      fireEvent.click(screen.getByRole("button", { name: /Read-only/ }));
      await click(/Start server/);
      expect(commands(ipc)).toEqual([{ cmd: "tftp_start", args: { dir: "/srv/tftp", port: 6900, writable: true } }]);
      expect(screen.getByRole("status").textContent).toBe("Serving on UDP :6900 (read + write)");
      expect((screen.getByLabelText("Serve directory") as HTMLInputElement).disabled).toBe(true);
      expect(screen.getByText("Waiting for transfers…")).toBeTruthy();

      act(() => {
        ipc.emit("tftp://transfer", { filename: "fw.bin", direction: "read", peer: "10.0.0.7:1069", bytes: 0, status: "start", error: null });
        ipc.emit("tftp://transfer", { filename: "fw.bin", direction: "read", peer: "10.0.0.7:1069", bytes: 1048576, status: "done", error: null });
        ipc.emit("tftp://transfer", { filename: "../x", direction: "write", peer: "10.0.0.8:1070", bytes: 0, status: "error", error: "Access violation" });
        ipc.emit("tftp://transfer", { bogus: true });
      });
      const rows = screen.getAllByTestId("transfer-row");
      expect(rows.map((r) => r.textContent)).toEqual(["../x10.0.0.8:10700 B", "fw.bin10.0.0.7:10691.0 MB", "fw.bin10.0.0.7:10690 Bstart"]);
      expect(rows[0].lastElementChild?.getAttribute("title")).toBe("Access violation");

      view.unmount();
      render(<DevicesPage />);
      openTab(/TFTP Server/);
      expect(screen.getAllByTestId("transfer-row")).toHaveLength(3);
      expect((screen.getByLabelText("Serve directory") as HTMLInputElement).value).toBe("");
      await click(/Stop/);
      expect(commands(ipc).at(-1)?.cmd).toBe("tftp_stop");
      expect(screen.getByText("Start server")).toBeTruthy();
      await click("Clear");
      expect(screen.getByText("TFTP server idle")).toBeTruthy();
    });

    it("shows the backend's bind failure verbatim and stays stopped", async () => {
      await desktop({
        tftp_start: () => {
          throw "Failed to bind UDP :69: Permission denied (os error 13) — ports below 1024 need admin/root.";
        },
      });
      render(<DevicesPage />);
      openTab(/TFTP Server/);
      fireEvent.change(screen.getByLabelText("Serve directory"), { target: { value: "/srv/tftp" } });
      fireEvent.change(screen.getByLabelText("Port"), { target: { value: "69" } });
      await click(/Start server/);
      expect(screen.getByRole("alert").textContent).toBe(
        "Failed to bind UDP :69: Permission denied (os error 13) — ports below 1024 need admin/root.",
      );
      expect(useDevicesStore.getState().tftpRunning).toBe(false);
    });
  });

  describe("Syslog", () => {
    it("receives, filters by severity and follows the backend's stop", async () => {
      const ipc = await desktop();
      render(<DevicesPage />);
      openTab(/Syslog/);
      fireEvent.change(screen.getByLabelText("Listen port"), { target: { value: "65536" } });
      await click(/Start receiver/);
      expect(screen.getByRole("alert").textContent).toBe("Port must be 1–65535.");
      fireEvent.change(screen.getByLabelText("Listen port"), { target: { value: "5514" } });
      await click(/Start receiver/);
      expect(commands(ipc)).toEqual([{ cmd: "syslog_start", args: { port: 5514 } }]);
      expect(screen.getByRole("status").textContent).toBe("Listening on UDP :5514");

      const msg = (severity: number | null, text: string) => ({
        facility: severity === null ? null : 1,
        facilityName: severity === null ? null : "user",
        severity,
        severityName: severity === null ? null : ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"][severity],
        timestamp: null,
        host: "sw1",
        message: text,
        raw: text,
      });
      act(() => {
        // One frame's list, oldest first, then a frame of one.
        ipc.emit("syslog://message", [msg(null, "no priority"), msg(5, "link up")]);
        ipc.emit("syslog://message", [msg(3, "<script>fan failed</script>")]);
      });
      const shown = () => screen.getAllByTestId("syslog-row").map((r) => [r.getAttribute("data-tone"), r.lastChild!.lastChild!.textContent]);
      expect(shown()).toEqual([
        ["destructive", "<script>fan failed</script>"],
        ["info", "link up"],
        ["muted", "no priority"],
      ]);
      expect(screen.getByText("err").className).toContain("uppercase");
      await click("Warning+");
      expect(shown()).toEqual([
        ["destructive", "<script>fan failed</script>"],
        ["muted", "no priority"],
      ]);
      await click("Errors");
      expect(shown().map((s) => s[1])).toEqual(["<script>fan failed</script>", "no priority"]);

      act(() => ipc.emit("syslog://stopped", null));
      expect(screen.getByText("Start receiver")).toBeTruthy();
      expect(useDevicesStore.getState().syslogPort).toBe(5514);
      await click("Clear");
      expect(screen.getByText("Receiver idle")).toBeTruthy();
    });

    it("under a flood shows the newest 1,000 and draws only the rows in view; the keyboard reaches the last", async () => {
      const ipc = await desktop();
      render(<DevicesPage />);
      openTab(/Syslog/);
      fireEvent.change(screen.getByLabelText("Listen port"), { target: { value: "5514" } });
      await click(/Start receiver/);
      const frame = (from: number) =>
        Array.from({ length: 500 }, (_, k) => ({ severity: 6, host: "sw1", message: `m${from + k}`, raw: `m${from + k}` }));
      act(() => {
        for (let i = 0; i < 3; i++) ipc.emit("syslog://message", frame(i * 500));
      });
      const list = screen.getByTestId("syslog-list");
      expect(list.getAttribute("role")).toBe("list");
      const rows = () => screen.getAllByTestId("syslog-row");
      expect(rows().length).toBeGreaterThan(5);
      expect(rows().length).toBeLessThan(100);
      expect(rows().every((r) => r.getAttribute("aria-setsize") === "1000")).toBe(true);
      expect(rows()[0].textContent).toContain("m1499");
      expect(screen.getByText("1000")).toBeTruthy();

      act(() => list.focus());
      fireEvent.keyDown(list, { key: "ArrowDown" });
      expect(document.activeElement?.getAttribute("aria-posinset")).toBe("1");
      fireEvent.keyDown(document.activeElement!, { key: "End" });
      await act(async () => {});
      const last = document.activeElement as HTMLElement;
      expect(last.getAttribute("aria-posinset")).toBe("1000");
      expect(last.textContent).toContain("m500");
      expect(last.textContent).not.toContain("m499");
    });
  });
});
