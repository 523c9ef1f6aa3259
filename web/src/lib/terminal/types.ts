/** Records of the vault, connection and terminal commands, as the interface reads them. */

export const PANE_KEYS = ["pane-0", "pane-1", "pane-2", "pane-3"] as const;
export type PaneKey = (typeof PANE_KEYS)[number];

export type Layout = "single" | "double" | "quad";

/** The panes each layout shows, in key order. */
export const LAYOUT_PANES: Record<Layout, readonly PaneKey[]> = {
  single: ["pane-0"],
  double: ["pane-0", "pane-1"],
  quad: PANE_KEYS,
};

export function isPaneKey(value: string): value is PaneKey {
  return (PANE_KEYS as readonly string[]).includes(value);
}

export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  /** Why the vault file cannot be used as it is; null (or absent) when it can. */
  damaged?: string | null;
  /** A damaged vault: whether the vault that the last import set aside opens and can be restored. */
  backupRestorable?: boolean;
}

export type Protocol = "ssh" | "telnet";
export type AuthKind = "password" | "key" | "none";

/** What a saved connection is: its name, where it goes and how it logs in. */
interface ConnectionFields {
  name: string;
  protocol: string;
  host: string;
  port: number;
  username: string;
  authKind: string;
}

export interface ConnectionSummary extends ConnectionFields {
  id: string;
  hasSecret: boolean;
  updatedAt: number;
}

/** The `connection` argument of save_connection; `id` only when editing. */
export interface ConnectionInput extends ConnectionFields {
  id?: string;
}

export interface SerialTarget {
  protocol: "serial";
  name: string;
  path: string;
  baud: number;
}

export interface PaneState {
  connectionId: string | null;
  serial: SerialTarget | null;
  connected: boolean;
  connecting: boolean;
  sessionError: string | null;
  hasLog: boolean;
  reconnectEpoch: number;
}

export function freshPane(reconnectEpoch = 0): PaneState {
  return {
    connectionId: null,
    serial: null,
    connected: false,
    connecting: false,
    sessionError: null,
    hasLog: false,
    reconnectEpoch,
  };
}

export function serialTarget(path: string, baud: number): SerialTarget {
  return { protocol: "serial", name: `${path} @ ${baud}`, path, baud };
}

/** Answer of terminal_status. */
export interface PaneStatus {
  connectionId: string | null;
  alive: boolean;
  buffer: string;
}

export interface SerialPortEntry {
  path: string;
  kind: string;
  label: string;
}

export interface BackupRecord {
  id: string;
  connectionId: string;
  configText: string;
  createdAt: number;
  /** The sealed text no longer opens; configText is empty. */
  damaged?: boolean;
}

export interface HostKeyPayload {
  paneId: string;
  host: string;
  status: string;
  expected?: string | null;
  got?: string | null;
  message?: string | null;
}

export const BAUD_RATES = [9600, 19200, 38400, 57600, 115200] as const;
export const DEFAULT_BAUD = 9600;

/** The key under which a pane's terminal view lives: a new key means a new view. */
export function paneViewKey(pane: PaneState): string | null {
  if (pane.serial) return `serial-${pane.serial.path}-${pane.serial.baud}`;
  return pane.connectionId;
}
