import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc, type CommandHandler, type FakeIpc } from "../../test/fakeIpc";
import { resetTerminalStores } from "../../test/terminalStores";
import { useAutomationStore } from "../../stores/terminal/automationStore";
import { usePaneStore } from "../../stores/terminal/paneStore";
import { useVaultStore } from "../../stores/terminal/vaultStore";
import type { BackupRecord, ConnectionSummary } from "../../lib/terminal/types";
import { TerminalPage } from "./TerminalPage";
import { VaultScreen } from "./VaultScreen";
import { ConnectionForm, NEW_CONNECTION } from "./ConnectionForm";
import { DELETE_ARM_MS } from "./ConnectionRow";
import { BackupsView } from "./BackupsView";
import { AutomationPanel } from "./AutomationPanel";
import { SerialConsoleDialog } from "./SerialConsoleDialog";
import { importReceivedConnections } from "./beam";
import { KeyGeneratorDialog } from "./KeyGeneratorDialog";
import { saveSessionLog } from "./sessionLog";
import { TerminalView } from "./TerminalView";

// The emulator draws on a canvas that jsdom lacks; the view's logic is tested without it.
const written: string[] = [];
vi.mock("@xterm/xterm", () => ({
  Terminal: class {
    cols = 132;
    rows = 43;
    loadAddon() {}
    open() {}
    focus() {}
    write(d: string | Uint8Array) {
      written.push(typeof d === "string" ? d : new TextDecoder().decode(d));
    }
    onData() {
      return { dispose() {} };
    }
    dispose() {}
  },
}));
vi.mock("@xterm/addon-fit", () => ({ FitAddon: class { fit() {} } }));

const vault = () => useVaultStore.getState();
const panes = () => usePaneStore.getState();
const automation = () => useAutomationStore.getState();
const commands = (ipc: FakeIpc) => ipc.calls.filter((c) => !c.cmd.startsWith("plugin:"));
const reject = (text: string) => () => {
  throw text;
};
const b64 = (text: string) => btoa(text);

const conn = (id: string, name: string, extra: Partial<ConnectionSummary> = {}): ConnectionSummary => ({
  id,
  name,
  protocol: "ssh",
  host: `10.0.0.${id.slice(1)}`,
  port: 22,
  username: "admin",
  authKind: "password",
  hasSecret: true,
  updatedAt: 1,
  ...extra,
});

function unlocked(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  return installFakeIpc({
    vault_status: () => ({ exists: true, unlocked: true }),
    list_connections: () => [conn("c1", "Core switch"), conn("c2", "Edge", { protocol: "telnet", port: 23 })],
    terminal_status: () => ({ connectionId: null, alive: false, buffer: "" }),
    terminal_connect: () => null,
    terminal_resize: () => null,
    terminal_disconnect: () => null,
    terminal_view: () => null,
    terminal_ack: () => null,
    ...handlers,
  });
}

beforeEach(() => {
  resetTerminalStores();
  written.length = 0;
  class RO {
    observe() {}
    disconnect() {}
  }
  vi.stubGlobal("ResizeObserver", RO);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("vault screen", () => {
  it("creating: too short and mismatching passwords say so and send nothing", async () => {
    const ipc = installFakeIpc({ vault_init: () => null, vault_status: () => ({ exists: true, unlocked: true }), list_connections: () => [] });
    render(<VaultScreen exists={false} />);
    const [pw, confirm] = screen.getAllByPlaceholderText(/master password/i) as HTMLInputElement[];
    fireEvent.change(pw, { target: { value: "a".repeat(11) } });
    fireEvent.change(confirm, { target: { value: "a".repeat(11) } });
    expect(screen.getByText("Use at least 12 characters.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create vault" }));
    fireEvent.change(pw, { target: { value: "a".repeat(12) } });
    expect(screen.getByText("The passwords do not match.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create vault" }));
    await act(async () => undefined);
    expect(commands(ipc)).toEqual([]);
    fireEvent.change(confirm, { target: { value: "a".repeat(12) } });
    fireEvent.click(screen.getByRole("button", { name: "Create vault" }));
    await waitFor(() => expect(vault().status?.unlocked).toBe(true));
    expect(commands(ipc)[0]).toEqual({ cmd: "vault_init", args: { master: "a".repeat(12) } });
    expect(pw.value).toBe("");
    expect(confirm.value).toBe("");
  });

  it("unlocking shows the backend's refusal verbatim and empties the field", async () => {
    installFakeIpc({ vault_unlock: reject("Wrong master password") });
    render(<VaultScreen exists />);
    const pw = screen.getByPlaceholderText("Master password") as HTMLInputElement;
    fireEvent.change(pw, { target: { value: "nope" } });
    fireEvent.click(screen.getByRole("button", { name: "Unlock" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Wrong master password");
    // The field is emptied once the refused call has settled, a render after the alert.
    await waitFor(() => expect(pw.value).toBe(""));
  });

  it.each([
    ["with a sound backup", true],
    ["without one", false],
  ])("a damaged vault says why and offers restore or import, never creation (%s)", async (_, restorable) => {
    let status: Record<string, unknown> = {
      exists: true,
      unlocked: false,
      damaged: "file is not a database",
      backupRestorable: restorable,
    };
    const ipc = installFakeIpc({
      vault_status: () => status,
      vault_restore: () => {
        status = { exists: true, unlocked: false, damaged: null, backupRestorable: false };
        return null;
      },
      vault_import_dialog: reject("The vault could not be imported: database or disk is full. Nothing was changed."),
    });
    render(<TerminalPage />);
    expect(await screen.findByText("The vault file is damaged")).toBeTruthy();
    expect(screen.getByTestId("vault-damage").textContent).toBe("file is not a database");
    expect(screen.queryByPlaceholderText(/master password/i)).toBeNull();
    expect(screen.queryByRole("button", { name: "Create vault" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Import a vault file…" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "The vault could not be imported: database or disk is full. Nothing was changed.",
    );
    if (!restorable) {
      expect(screen.getByText(/No earlier vault was found to restore/)).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Restore the previous vault" })).toBeNull();
      return;
    }
    fireEvent.click(screen.getByRole("button", { name: "Restore the previous vault" }));
    expect(await screen.findByRole("button", { name: "Unlock" })).toBeTruthy();
    expect(commands(ipc).filter((c) => c.cmd === "vault_restore")).toHaveLength(1);
  });

  it("the page in the browser preview offers creation with the preview note", async () => {
    render(<TerminalPage />);
    expect(await screen.findByText("The encrypted vault is available in the desktop app.")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("workspace", () => {
  it("returning to the page re-attaches the live session; a re-targeted pane starts anew", async () => {
    let alive = false;
    const ipc = unlocked({ terminal_status: () => ({ connectionId: "c1", alive, buffer: b64("sw1#") }) });
    const first = render(<TerminalPage />);
    fireEvent.click(await screen.findByText("Core switch"));
    await waitFor(() => expect(commands(ipc).filter((c) => c.cmd === "terminal_connect")).toHaveLength(1));
    first.unmount();
    alive = true;
    written.length = 0;
    const second = render(<TerminalPage />);
    await waitFor(() => expect(panes().panes["pane-0"].connected).toBe(true));
    expect(written.join("")).toBe("sw1#");
    expect(commands(ipc).filter((c) => c.cmd === "terminal_connect")).toHaveLength(1);
    second.unmount();
    act(() => panes().connect("pane-0", "c1"));
    render(<TerminalPage />);
    await waitFor(() => expect(commands(ipc).filter((c) => c.cmd === "terminal_connect")).toHaveLength(2));
  });

  it("shows the mirror toggle only with two busy panes, and keeps the setting", async () => {
    unlocked();
    render(<TerminalPage />);
    await screen.findByText("Core switch");
    act(() => panes().setLayout("double"));
    expect(screen.queryByLabelText("Mirror keystrokes")).toBeNull();
    act(() => {
      panes().connect("pane-0", "c1");
      panes().connect("pane-1", "c2");
    });
    fireEvent.click(screen.getByLabelText("Mirror keystrokes"));
    expect(panes().mirrorInput).toBe(true);
    await act(() => panes().disconnect("pane-1"));
    expect(screen.queryByLabelText("Mirror keystrokes")).toBeNull();
    expect(panes().mirrorInput).toBe(true);
  });

  it("a pane's close button disconnects it without making it active", async () => {
    const ipc = unlocked();
    render(<TerminalPage />);
    await screen.findByText("Core switch");
    act(() => {
      panes().setLayout("double");
      panes().connect("pane-1", "c1");
    });
    const pane1 = document.querySelector('[data-pane="pane-1"]') as HTMLElement;
    fireEvent.click(within(pane1).getByTitle("Disconnect this pane"));
    await waitFor(() => expect(panes().panes["pane-1"].connectionId).toBeNull());
    expect(panes().activePaneId).toBe("pane-0");
    expect(commands(ipc).some((c) => c.cmd === "terminal_disconnect" && c.args.paneId === "pane-1")).toBe(true);
  });

  it("delete asks for confirmation, which disarms by itself after 3 seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const ipc = unlocked({ delete_connection: () => null });
    render(<TerminalPage />);
    const row = (await screen.findByText("Core switch")).closest("li")!;
    fireEvent.click(within(row).getByTitle("Delete connection"));
    expect(within(row).getByTitle("Delete Core switch permanently")).toBeTruthy();
    act(() => vi.advanceTimersByTime(DELETE_ARM_MS));
    expect(within(row).queryByTitle("Delete Core switch permanently")).toBeNull();
    fireEvent.click(within(row).getByTitle("Delete connection"));
    fireEvent.click(within(row).getByText("Confirm delete"));
    await waitFor(() => expect(commands(ipc).some((c) => c.cmd === "delete_connection")).toBe(true));
    expect(commands(ipc).find((c) => c.cmd === "delete_connection")?.args).toEqual({ id: "c1" });
  });

  it("thousands of connections: only the rows in view are drawn, each says its place, and the keys walk the whole list", async () => {
    const many = Array.from({ length: 2000 }, (_, i) => conn(`c${i + 1}`, `Router ${i + 1}`));
    const ipc = unlocked({ list_connections: () => many });
    render(<TerminalPage />);
    await screen.findByText("Router 1");
    const list = screen.getByRole("list", { name: "Connections" });
    const rows = () => Array.from(list.querySelectorAll<HTMLElement>("li[data-connection]"));
    expect(rows().length).toBeGreaterThan(5);
    expect(rows().length).toBeLessThan(100);
    expect(rows().every((r) => r.getAttribute("aria-setsize") === "2000")).toBe(true);
    expect(rows().map((r) => r.getAttribute("aria-posinset")).slice(0, 3)).toEqual(["1", "2", "3"]);

    // From the first row's button: Down to the second, End to the last (never drawn before), Home back.
    const firstButton = within(rows()[0]).getByText("Router 1").closest("button")!;
    act(() => firstButton.focus());
    fireEvent.keyDown(firstButton, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toContain("Router 2");
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    await act(async () => {});
    expect(document.activeElement?.closest("li")?.getAttribute("aria-posinset")).toBe("2000");
    expect(document.activeElement?.textContent).toContain("Router 2000");
    fireEvent.click(document.activeElement!);
    await waitFor(() => expect(commands(ipc).find((c) => c.cmd === "terminal_connect")?.args).toMatchObject({ connectionId: "c2000" }));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    await act(async () => {});
    expect(document.activeElement?.textContent).toContain("Router 1");
  });

  it.each([
    [undefined, "session-session.log"],
    ["Core switch", "Core_switch-session.log"],
  ])("the log of a pane bound to %s is saved as %s", async (name, file) => {
    const ipc = installFakeIpc({ save_text_file: () => true });
    useVaultStore.setState({ connections: name ? [conn("c1", name)] : [] });
    if (name) panes().connect("pane-0", "c1");
    else panes().openSerial("pane-0", "/dev/ttyUSB0", 9600);
    panes().appendLog("pane-0", "a");
    panes().appendLog("pane-0", "b");
    await saveSessionLog();
    expect(commands(ipc)).toEqual([{ cmd: "save_text_file", args: { filename: file, contents: "ab" } }]);
  });
});

describe("terminal view", () => {
  it("sends the emulator's columns as cols and its rows as rows once laid out", async () => {
    const ipc = unlocked();
    panes().connect("pane-0", "c1");
    render(<TerminalView paneId="pane-0" />);
    await waitFor(() => expect(commands(ipc).some((c) => c.cmd === "terminal_resize")).toBe(true));
    expect(commands(ipc).find((c) => c.cmd === "terminal_resize")?.args).toEqual({ paneId: "pane-0", cols: 132, rows: 43 });
  });
});

describe("connection form", () => {
  it("switching protocol sets 23 for Telnet and 22 for SSH, whatever was typed", () => {
    installFakeIpc({});
    render(<ConnectionForm initial={NEW_CONNECTION} onClose={() => undefined} />);
    const port = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.change(port, { target: { value: "2222" } });
    fireEvent.change(screen.getByLabelText("Protocol"), { target: { value: "telnet" } });
    expect(port.value).toBe("23");
    expect(screen.getByText(/Telnet sends everything/)).toBeTruthy();
    fireEvent.change(port, { target: { value: "" } });
    expect(port.value).toBe("23");
    fireEvent.change(screen.getByLabelText("Protocol"), { target: { value: "ssh" } });
    expect(port.value).toBe("22");
  });

  it("editing with a blank password sends no secret; a refusal stays in the dialog", async () => {
    const ipc = installFakeIpc({ save_connection: reject("Vault is locked") });
    const onClose = vi.fn();
    const record = { id: "c1", name: "Core", protocol: "ssh", host: "10.0.0.1", port: 22, username: "admin", authKind: "password" };
    render(<ConnectionForm initial={record} onClose={onClose} />);
    expect(screen.getByLabelText("Password (leave blank to keep the saved one)")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Host"), { target: { value: "10.0.0.9" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Vault is locked");
    expect(commands(ipc)[0].args).toEqual({ connection: { ...record, host: "10.0.0.9" }, secret: null, keyPassphrase: null });
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Escape closes the dialog and focus returns where it was", () => {
    installFakeIpc({});
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const onClose = vi.fn();
    const { unmount } = render(<ConnectionForm initial={NEW_CONNECTION} onClose={onClose} />);
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe("serial console dialog", () => {
  it("keeps the chosen port across a refresh while it is still listed, then opens it", async () => {
    let ports = [
      { path: "/dev/ttyS0", kind: "pci", label: "ttyS0" },
      { path: "/dev/ttyUSB0", kind: "usb", label: "ttyUSB0 (USB)" },
    ];
    installFakeIpc({ list_serial_ports: () => ports });
    const onClose = vi.fn();
    render(<SerialConsoleDialog paneId="pane-2" onClose={onClose} />);
    const select = (await screen.findByLabelText("Port")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("/dev/ttyS0"));
    fireEvent.change(select, { target: { value: "/dev/ttyUSB0" } });
    ports = [...ports].reverse();
    fireEvent.click(screen.getByTitle("Refresh the port list"));
    await waitFor(() => expect(screen.getByTitle("Refresh the port list")).toHaveProperty("disabled", false));
    expect(select.value).toBe("/dev/ttyUSB0");
    fireEvent.change(screen.getByLabelText("Baud rate"), { target: { value: "115200" } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(panes().panes["pane-2"].serial).toMatchObject({ path: "/dev/ttyUSB0", baud: 115200 });
    expect(onClose).toHaveBeenCalled();
  });

  it.each<[string, (() => void) | null, string]>([
    ["an empty list", () => installFakeIpc({ list_serial_ports: () => [] }), "No serial ports found. Plug in a USB console cable and refresh."],
    ["a refusal", () => installFakeIpc({ list_serial_ports: reject("Could not enumerate serial ports: EACCES") }), "Could not enumerate serial ports: EACCES"],
    ["the browser preview", null, "Serial consoles are available in the desktop app."],
  ])("with %s says why and cannot open", async (_n, setup, text) => {
    setup?.();
    render(<SerialConsoleDialog paneId="pane-0" onClose={() => undefined} />);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.getByRole("button", { name: "Open" })).toHaveProperty("disabled", true);
  });
});

describe("backups", () => {
  const snap = (id: string, createdAt: number, configText: string): BackupRecord => ({ id, connectionId: "c1", createdAt, configText });

  function renderBackups(list: BackupRecord[] | (() => never), extra: Record<string, CommandHandler> = {}) {
    const ipc = installFakeIpc({ list_backups: Array.isArray(list) ? () => list : list, ...extra });
    useVaultStore.setState({ connections: [conn("c1", "Core switch")] });
    render(<BackupsView />);
    return ipc;
  }
  const pick = (id: string) => fireEvent.click(document.querySelector(`[data-backup="${id}"] button`)!);

  it("a third selection drops the first, and the older remaining one is the baseline", async () => {
    renderBackups([snap("3", 300, "a\nc\n"), snap("2", 200, "a\nb\n"), snap("1", 100, "a\n")]);
    await screen.findByText(/ID: 3/);
    pick("1");
    pick("3");
    pick("2");
    const diff = screen.getByTestId("diff");
    expect([...diff.querySelectorAll("[data-row]")].map((r) => `${r.getAttribute("data-row")}:${r.lastChild!.textContent}`)).toEqual([
      "ctx:a",
      "del:b",
      "add:c",
    ]);
    expect(within(diff).getByText("+1")).toBeTruthy();
  });

  it("two identical snapshots count 0 on both sides", async () => {
    renderBackups([snap("2", 200, "x\n"), snap("1", 100, "x\n")]);
    await screen.findByText(/ID: 2/);
    pick("1");
    pick("2");
    const diff = screen.getByTestId("diff");
    expect(within(diff).getByText("+0")).toBeTruthy();
    expect(within(diff).getByText("\u22120")).toBeTruthy();
  });

  it("a damaged snapshot says so in the list and when opened; the others open", async () => {
    renderBackups([{ ...snap("2", 200, ""), damaged: true }, snap("1", 100, "hostname r1\n")]);
    const row = await screen.findByText(/ID: 2/);
    expect(row.textContent).toContain("Damaged: this backup can no longer be opened.");
    expect(screen.getByText(/ID: 1/).textContent).not.toContain("Damaged");
    pick("2");
    expect(document.querySelector("pre")?.textContent).toBe("Damaged: this backup can no longer be opened.");
  });

  it("a failed list says so", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderBackups(reject("Vault is locked") as () => never);
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to load backups.");
  });

  it("a failed delete keeps the entry; a done one drops it from list and selection", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const ipc = renderBackups([snap("2", 200, "x\n"), snap("1", 100, "y\n")], { delete_backup: reject("Vault is locked") });
    await screen.findByText(/ID: 2/);
    pick("2");
    const del = () => fireEvent.click(within(document.querySelector('[data-backup="2"]') as HTMLElement).getByTitle("Delete Backup"));
    del();
    await act(async () => undefined);
    expect(screen.getByText(/ID: 2/)).toBeTruthy();
    ipc.handlers.set("delete_backup", () => null);
    del();
    await waitFor(() => expect(screen.queryByText(/ID: 2/)).toBeNull());
    expect(screen.getByText("Select snapshot(s) to view")).toBeTruthy();
    expect(commands(ipc).filter((c) => c.cmd === "delete_backup").map((c) => c.args)).toEqual([{ id: "2" }, { id: "2" }]);
  });

  it("Backup Now runs the trimmed command, saves the text and reloads", async () => {
    let list: BackupRecord[] = [];
    const ipc = renderBackups([], {
      run_ssh_backup: () => "hostname sw1\n",
      save_backup: () => {
        list = [snap("7", 100, "hostname sw1\n")];
        return "7";
      },
    });
    ipc.handlers.set("list_backups", () => list);
    fireEvent.change(screen.getByLabelText("Backup CLI Command"), { target: { value: "  show run  " } });
    fireEvent.click(screen.getByRole("button", { name: "Backup Now" }));
    await screen.findByText(/ID: 7/);
    expect(commands(ipc).map((c) => [c.cmd, c.args])).toEqual([
      ["list_backups", { connectionId: "c1" }],
      ["run_ssh_backup", { connectionId: "c1", command: "show run" }],
      ["save_backup", { connectionId: "c1", configText: "hostname sw1\n" }],
      ["list_backups", { connectionId: "c1" }],
    ]);
  });

  it("a refused backup shows the backend's text", async () => {
    renderBackups([], { run_ssh_backup: reject("Connection timed out after 15s") });
    fireEvent.click(screen.getByRole("button", { name: "Backup Now" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Connection timed out after 15s");
  });
});

describe("automation panel", () => {
  it("copies a template into an editable custom script", () => {
    installFakeIpc({});
    render(<AutomationPanel onClose={() => undefined} />);
    fireEvent.click(screen.getByText("Cisco: Clear Switch ARP Table"));
    expect(screen.getByRole("button", { name: "Connect to Run" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByTitle("Duplicate template to edit"));
    const copy = automation().scripts.at(-1)!;
    expect(copy.id).toMatch(/^custom-[0-9a-z]{1,7}$/);
    expect(copy.name).toBe("Cisco: Clear Switch ARP Table (Copy)");
    expect(screen.getByLabelText("Edit")).toBeTruthy();
  });

  it("a new script drops blank steps when saved", () => {
    render(<AutomationPanel onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Create Custom" }));
    fireEvent.change(screen.getByPlaceholderText("Script Name (e.g. Cisco Syslog Conf)"), { target: { value: "  Syslog  " } });
    fireEvent.click(screen.getByRole("button", { name: "Add Step" }));
    fireEvent.click(screen.getByRole("button", { name: "Save Script" }));
    const saved = automation().scripts.at(-1)!;
    expect(saved).toMatchObject({ name: "Syslog", description: "", steps: [{ id: "1", type: "expect", value: "[>#]$", send: "" }] });
  });

  it("a finished run says so and closing it returns to the list", async () => {
    installFakeIpc({ terminal_write: () => null });
    panes().connect("pane-0", "c1");
    panes().setConnected("pane-0", true);
    render(<AutomationPanel onClose={() => undefined} />);
    act(() => automation().runScript("template-cisco-clear-arp"));
    expect(screen.getByText("Running")).toBeTruthy();
    act(() => panes().appendLog("pane-0", "sw>"));
    // Finished once the last command was taken by the pane.
    await act(async () => panes().appendLog("pane-0", "sw#"));
    expect(screen.getByText("Macro successfully finished!")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close Panel" }));
    expect(screen.getByText("Saved Macros")).toBeTruthy();
  });
});

describe("key generator", () => {
  it("generates a pair and imports its private key into an SSH connection as key authentication", async () => {
    const ipc = installFakeIpc({
      generate_ssh_key: () => ({ privateKey: "-----BEGIN OPENSSH PRIVATE KEY-----\nAAA\n", publicKey: "ssh-ed25519 AAAA" }),
      save_connection: () => "c1",
      list_connections: () => [conn("c1", "Core switch")],
    });
    useVaultStore.setState({ connections: [conn("c1", "Core switch"), conn("c2", "Edge", { protocol: "telnet" })] });
    render(<KeyGeneratorDialog onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Generate Keypair" }));
    expect(((await screen.findByLabelText("Public Key (OpenSSH Format)")) as HTMLTextAreaElement).value).toBe("ssh-ed25519 AAAA");
    const select = screen.getByLabelText("Select Connection") as HTMLSelectElement;
    expect([...select.options].map((o) => o.text)).toEqual(["-- Choose Connection --", "Core switch (10.0.0.1)"]);
    fireEvent.change(select, { target: { value: "c1" } });
    fireEvent.click(screen.getByRole("button", { name: "Import & Save" }));
    await screen.findByText("Successfully imported and saved to connection!");
    const { id, name, protocol, host, port, username } = conn("c1", "Core switch");
    expect(commands(ipc).find((c) => c.cmd === "save_connection")?.args).toEqual({
      connection: { id, name, protocol, host, port, username, authKind: "key" },
      secret: "-----BEGIN OPENSSH PRIVATE KEY-----\nAAA\n",
      keyPassphrase: null,
    });
    expect(commands(ipc).find((c) => c.cmd === "generate_ssh_key")?.args).toEqual({ keyType: "ed25519" });
  });
});

describe("received connections", () => {
  const profile = { name: "A", protocol: "ssh", host: "10.0.0.1", port: 22, username: "u", authKind: "password" };

  it("refuses an invalid list and saves nothing", async () => {
    const ipc = installFakeIpc({ save_connection: () => "x", list_connections: () => [] });
    expect(await importReceivedConnections(Array(201).fill(profile))).toBe("Import rejected: Too many connections (max 200)");
    expect(commands(ipc)).toEqual([]);
  });

  it("saves each as a new connection without secrets and stops at the first failing save", async () => {
    let n = 0;
    const ipc = installFakeIpc({
      save_connection: () => {
        if (++n === 2) throw "database is locked";
        return `id${n}`;
      },
      list_connections: () => [],
    });
    const out = await importReceivedConnections([{ ...profile, id: "keep-out" }, { ...profile, name: "B" }, { ...profile, name: "C" }]);
    expect(out).toBe("database is locked");
    const saves = commands(ipc).filter((c) => c.cmd === "save_connection");
    expect(saves.map((c) => c.args)).toEqual([
      { connection: profile, secret: null, keyPassphrase: null },
      { connection: { ...profile, name: "B" }, secret: null, keyPassphrase: null },
    ]);
  });
});
