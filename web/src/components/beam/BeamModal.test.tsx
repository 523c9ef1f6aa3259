import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import "../../i18n";
import { PayloadCipher } from "../../lib/cipher/payloadCipher";
import { installFakeIpc, type FakeIpc } from "../../test/fakeIpc";
import { BeamModal } from "./BeamModal";

const LOCAL_DECRYPT_FAILED = "Decryption failed. Check the passcode and try again.";
const REMOTE_DECRYPT_FAILED = "Decryption failed. Check passcode spelling.";

const PASS = "cosmic-router-secure-packet";
const CHANNEL_URL = "wss://relay.orvand.net/wss/v2/1/a351509114e95ef7/";
const TRACE = { target: "1.1.1.1", hops: [] };
const SSH = { name: "core", protocol: "ssh", host: "10.0.0.1", port: 22, username: "admin", authKind: "key" };

class FakeSocket {
  static all: FakeSocket[] = [];
  sent: unknown[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
  }
}
const lastSocket = () => FakeSocket.all.at(-1)!;

const envelope = (type: string, data: unknown) => PayloadCipher.encrypt(JSON.stringify({ type, data }), PASS);

let ipc: FakeIpc;
beforeEach(() => {
  FakeSocket.all = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  ipc = installFakeIpc({
    beam_start_share: () => 40123,
    beam_stop_share: () => null,
    beam_listen_nearby: () => null,
    beam_stop_listening: () => null,
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function open(type: "diagnostics" | "connections" = "diagnostics") {
  const onImport = vi.fn();
  const onClose = vi.fn();
  const view = render(<BeamModal type={type} payload={JSON.stringify(TRACE)} onClose={onClose} onImport={onImport} />);
  return { onImport, onClose, view };
}
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name: new RegExp(name) }));
const commands = () => ipc.calls.map((c) => c.cmd);

describe("local subnet", () => {
  it("shares the encrypted envelope under the fixed name and shows passcode and port", async () => {
    open();
    click(/Start Local Broadcast/);
    expect(await screen.findByText("TCP Port: 40123")).toBeTruthy();
    const passcode = screen.getByTestId("beam-passcode").textContent!;
    const start = ipc.calls.find((c) => c.cmd === "beam_start_share")!;
    expect(start.args.name).toBe("Engineers-Subnet-Node");
    expect(JSON.parse(await PayloadCipher.decrypt(start.args.payload as string, passcode))).toEqual({ type: "diagnostics", data: TRACE });
    click(/Stop Sharing/);
    expect(commands()).toContain("beam_stop_share");
    expect(screen.getByRole("button", { name: /Start Local Broadcast/ })).toBeTruthy();
  });

  it("lists each sender once, pulls with a trimmed passcode and imports", async () => {
    ipc.handlers.set("beam_pull_payload", () => envelope("diagnostics", TRACE));
    const { onImport } = open();
    tab("Receive");
    click(/Scan for Nearby Beams/);
    await waitFor(() => expect(commands()).toContain("beam_listen_nearby"));
    expect(commands().indexOf("plugin:event|listen")).toBeLessThan(commands().indexOf("beam_listen_nearby"));
    act(() => {
      ipc.emit("beam://discovered", { ip: "192.168.1.9", name: "Engineers-Subnet-Node", port: 40123 });
      ipc.emit("beam://discovered", { ip: "192.168.1.9", name: "renamed", port: 40123 });
      ipc.emit("beam://discovered", { ip: "192.168.1.9", name: "<b>x</b>", port: "1" });
    });
    expect(screen.getAllByRole("button", { name: "Pull" })).toHaveLength(1);
    click("Pull");
    fireEvent.change(screen.getByPlaceholderText(PASS), { target: { value: "wrong-router-secure-packet" } });
    click("Pull");
    expect(await screen.findByText(LOCAL_DECRYPT_FAILED)).toBeTruthy();
    expect(onImport).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText(PASS), { target: { value: `  ${PASS} ` } });
    click("Pull");
    expect(await screen.findByText("Successfully received and imported payload!")).toBeTruthy();
    expect(onImport).toHaveBeenCalledWith(TRACE);
    expect(ipc.calls.find((c) => c.cmd === "beam_pull_payload")!.args).toEqual({ ip: "192.168.1.9", port: 40123 });
    click("Stop Scan");
    expect(ipc.listenerCount("beam://discovered")).toBe(0);
    expect(commands()).toContain("beam_stop_listening");
  });

  it("shows a backend failure as its text", async () => {
    ipc.handlers.set("beam_start_share", () => Promise.reject("failed to bind TCP listener: Address in use"));
    open();
    click(/Start Local Broadcast/);
    expect(await screen.findByText("failed to bind TCP listener: Address in use")).toBeTruthy();
  });
});

describe("what a received envelope may import", () => {
  it.each<[string, "diagnostics" | "connections", () => Promise<string>, string | null, unknown]>([
    ["diagnostics in a connections dialog", "connections", () => envelope("diagnostics", TRACE), "Data type mismatch: Expected connections, got diagnostics", null],
    ["an envelope without type", "diagnostics", () => PayloadCipher.encrypt(JSON.stringify({ data: TRACE }), PASS), "Data type mismatch: Expected diagnostics, got ", null],
    ["201 connections", "connections", () => envelope("connections", Array(201).fill(SSH)), "Import rejected: Too many connections (max 200)", null],
    ["a port 0", "connections", () => envelope("connections", [{ ...SSH, port: 0 }]), 'Import rejected: record 0: "port" must be an integer between 1 and 65535', null],
    ["valid connections", "connections", () => envelope("connections", [{ ...SSH, port: "22", password: "x" }]), null, [SSH]],
  ])("%s", async (_name, type, blob, error, imported) => {
    const { onImport } = open(type);
    tab("Receive");
    tab("Remote");
    fireEvent.change(screen.getByPlaceholderText(PASS), { target: { value: PASS } });
    click("Receive Payload");
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    const data = await blob();
    await act(async () => lastSocket().onmessage!({ data: JSON.stringify({ action: "payload", data }) }));
    if (error) {
      expect((await screen.findByRole("alert")).textContent).toBe(error);
      expect(onImport).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(onImport).toHaveBeenCalledWith(imported));
    }
    expect(lastSocket().closed).toBe(true);
  });
});

describe("public relay", () => {
  it("shares on the passcode's channel and answers every ready with the payload", async () => {
    open();
    click(/Start Local Broadcast/);
    await screen.findByText("TCP Port: 40123");
    tab("Remote");
    click(/Generate Passcode/);
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    expect(commands().filter((c) => c === "beam_stop_share").length).toBeGreaterThan(0);
    const ws = lastSocket();
    const passcode = screen.getByTestId("beam-passcode").textContent!;
    const channel = ws.url.match(/\/wss\/v2\/1\/([0-9a-f]{16})\/$/)![1];
    expect(ws.url.startsWith("wss://relay.orvand.net/")).toBe(true);
    act(() => ws.onopen!());
    expect(screen.getByRole("status").textContent).toMatch(/Waiting for the receiver/);
    act(() => ws.onmessage!({ data: "not json" }));
    act(() => ws.onmessage!({ data: '{"action":"ready"}' }));
    act(() => ws.onmessage!({ data: '{"action":"ready"}' }));
    expect(ws.sent).toHaveLength(2);
    const sent = ws.sent[0] as { action: string; data: string };
    expect(sent.action).toBe("payload");
    expect(JSON.parse(await PayloadCipher.decrypt(sent.data, passcode))).toEqual({ type: "diagnostics", data: TRACE });
    const { channelName } = await import("../../lib/beam/beam");
    expect(await channelName(passcode)).toBe(channel);
    act(() => ws.onmessage!({ data: '{"action":"success"}' }));
    expect(screen.getByText("Payload sent and decrypted successfully on remote client!")).toBeTruthy();
    expect(ws.closed).toBe(true);
  });

  // Cancel at each stage of a share: afterwards no "ready" gets the payload and the relay socket is
  // closed (or never opened), and the dialog is back at its start.
  it.each<[string, (ws: () => FakeSocket) => void]>([
    ["while preparing", () => undefined],
    ["while waiting for the receiver", (ws) => act(() => ws().onopen!())],
    [
      "after one payload went out",
      (ws) => {
        act(() => ws().onopen!());
        act(() => ws().onmessage!({ data: '{"action":"ready"}' }));
        expect(ws().sent).toHaveLength(1);
      },
    ],
  ])("cancel %s ends the share", async (stage, reach) => {
    // While preparing, the payload's encryption is held until after the Cancel.
    const holding = stage === "while preparing";
    let release: () => void = () => undefined;
    const released = new Promise<void>((r) => (release = r));
    const encrypt = PayloadCipher.encrypt.bind(PayloadCipher);
    const sealing = vi.spyOn(PayloadCipher, "encrypt").mockImplementation(async (text, passcode) => {
      if (holding) await released;
      return encrypt(text, passcode);
    });
    open();
    tab("Remote");
    click(/Generate Passcode/);
    if (holding) {
      await waitFor(() => expect(sealing).toHaveBeenCalledTimes(1));
      expect(screen.getByRole("status").textContent).toMatch(/Preparing/);
    } else {
      await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
      reach(lastSocket);
    }
    const sentBefore = FakeSocket.all.map((s) => s.sent.length);
    click("Cancel");
    expect(screen.getByRole("button", { name: /Generate Passcode/ })).toBeTruthy();
    await act(async () => {
      release();
      await sealing.mock.results[0].value;
    });
    for (const ws of FakeSocket.all) {
      act(() => ws.onopen?.());
      act(() => ws.onmessage?.({ data: '{"action":"ready"}' }));
    }
    expect(FakeSocket.all.map((s) => s.sent.length)).toEqual(sentBefore);
    expect(FakeSocket.all.every((s) => s.closed)).toBe(true);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("closing the dialog while a share is preparing opens no relay socket", async () => {
    let release: () => void = () => undefined;
    const released = new Promise<void>((r) => (release = r));
    const encrypt = PayloadCipher.encrypt.bind(PayloadCipher);
    const sealing = vi.spyOn(PayloadCipher, "encrypt").mockImplementation(async (text, passcode) => {
      await released;
      return encrypt(text, passcode);
    });
    const { view } = open();
    tab("Remote");
    click(/Generate Passcode/);
    await waitFor(() => expect(sealing).toHaveBeenCalledTimes(1));
    view.unmount();
    release();
    await sealing.mock.results[0].value;
    await new Promise((r) => setTimeout(r, 0));
    expect(FakeSocket.all).toHaveLength(0);
  });

  // A receive or share still naming its relay channel when the dialog closes opens no socket, and
  // a failure that comes after the close is not shown.
  it.each([
    ["a receive", () => {
      tab("Receive");
      tab("Remote");
      fireEvent.change(screen.getByPlaceholderText(PASS), { target: { value: PASS } });
      click("Receive Payload");
    }],
    ["a share", () => {
      tab("Remote");
      click(/Generate Passcode/);
    }],
  ])("closing the dialog while %s names its channel opens nothing", async (_what, begin) => {
    let release: () => void = () => undefined;
    const released = new Promise<void>((r) => (release = r));
    const digest = globalThis.crypto.subtle.digest.bind(globalThis.crypto.subtle);
    const naming = vi.spyOn(globalThis.crypto.subtle, "digest").mockImplementation(async (algorithm, data) => {
      await released;
      return digest(algorithm, data);
    });
    const { view } = open();
    begin();
    await waitFor(() => expect(naming).toHaveBeenCalled());
    view.unmount();
    release();
    await naming.mock.results[0].value;
    await new Promise((r) => setTimeout(r, 0));
    expect(FakeSocket.all).toHaveLength(0);
  });

  it("a failure that arrives after Cancel is not shown", async () => {
    let fail: () => void = () => undefined;
    vi.spyOn(PayloadCipher, "encrypt").mockImplementation(() => new Promise((_, reject) => (fail = () => reject(new Error("sealing failed late")))));
    open();
    tab("Remote");
    click(/Generate Passcode/);
    await waitFor(() => expect(screen.getByRole("status").textContent).toMatch(/Preparing/));
    click("Cancel");
    await act(async () => {
      fail();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(FakeSocket.all).toHaveLength(0);
  });

  it("receives: announces itself on open, imports, confirms, and names a bad payload", async () => {
    const { onImport, view } = open();
    tab("Receive");
    tab("Remote");
    fireEvent.change(screen.getByPlaceholderText(PASS), { target: { value: `  ${PASS}  ` } });
    click("Receive Payload");
    await waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    expect(lastSocket().url).toBe(CHANNEL_URL);
    act(() => lastSocket().onopen!());
    expect(lastSocket().sent).toEqual([{ action: "ready" }]);
    await act(async () => lastSocket().onmessage!({ data: '{"action":"ready"}' }));
    expect(screen.getByText(/Waiting for the payload/)).toBeTruthy();
    const data = await envelope("diagnostics", TRACE);
    await act(async () => lastSocket().onmessage!({ data: JSON.stringify({ action: "payload", data }) }));
    expect(onImport).toHaveBeenCalledWith(TRACE);
    expect(lastSocket().sent).toEqual([{ action: "ready" }, { action: "success" }]);
    expect(screen.getByText("Payload decrypted and imported successfully!")).toBeTruthy();

    click("Receive Payload");
    await waitFor(() => expect(FakeSocket.all).toHaveLength(2));
    await act(async () => lastSocket().onmessage!({ data: "{broken" }));
    expect(screen.getByText(REMOTE_DECRYPT_FAILED)).toBeTruthy();
    click("Receive Payload");
    await waitFor(() => expect(FakeSocket.all).toHaveLength(3));
    act(() => lastSocket().onerror!());
    expect(screen.getByText("Failed to connect to remote relay.")).toBeTruthy();

    view.unmount();
    expect(commands()).toEqual(expect.arrayContaining(["beam_stop_share", "beam_stop_listening"]));
  });
});
