/** The terminal panes' sessions (SSH, Telnet, serial) and the tools beside them; output arrives as events. */
import { invoke } from "../bridge";
import type { PaneStatus, SerialPortEntry } from "../terminal/types";

/** Opens the saved connection `connectionId` in the pane. */
export const terminalConnect = (paneId: string, connectionId: string) =>
  invoke<void>("terminal_connect", { paneId, connectionId });
export const terminalConnectSerial = (paneId: string, path: string, baud: number) =>
  invoke<void>("terminal_connect_serial", { paneId, path, baud });
export const terminalDisconnect = (paneId: string) => invoke<void>("terminal_disconnect", { paneId });
export const terminalWrite = (paneId: string, data: string) => invoke<void>("terminal_write", { paneId, data });
export const terminalResize = (paneId: string, cols: number, rows: number) =>
  invoke<void>("terminal_resize", { paneId, cols, rows });
/** A view of the pane attached (it acknowledges what its emulator takes in) or went away. */
export const terminalView = (paneId: string, attached: boolean) => invoke<void>("terminal_view", { paneId, attached });
/** The pane's emulator has taken in `bytes` more output bytes. */
export const terminalAck = (paneId: string, bytes: number) => invoke<void>("terminal_ack", { paneId, bytes });
export const terminalStatus = (paneId: string) => invoke<PaneStatus>("terminal_status", { paneId });

export const listSerialPorts = () => invoke<SerialPortEntry[]>("list_serial_ports");

export type SshKeyType = "ed25519" | "rsa";
export interface SshKeyPair {
  privateKey: string;
  publicKey: string;
}
export const generateSshKey = (keyType: SshKeyType) => invoke<SshKeyPair>("generate_ssh_key", { keyType });

/** Runs `command` on the saved connection and answers what it printed. */
export const runSshBackup = (connectionId: string, command: string) =>
  invoke<string>("run_ssh_backup", { connectionId, command });
