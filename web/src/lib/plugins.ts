/**
 * Thin wrappers around the shell's plug-in commands. Each is called only after `isDesktop()`
 * answered true.
 */
import { invoke } from "./bridge";

/** Opens an http(s), mailto or tel URL in the system browser. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export interface SaveDialogFilter {
  name: string;
  extensions: string[];
}

/** The native save dialog: the chosen path, or null when the user cancelled. */
export function saveDialog(options: { defaultPath?: string; filters?: SaveDialogFilter[] }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

/** The URLs the program was started with (a deep link), or null. */
export function deepLinkCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

/** An update found by `checkForUpdate`; `downloadAndInstall` installs only a verified package. */
export class Update {
  readonly available = true;
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string | null;
  readonly body?: string | null;
  readonly rawJson?: unknown;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }

  downloadAndInstall(): Promise<void> {
    // Progress messages are not shown; the shell drops them when no channel is attached.
    return invoke<void>("plugin:updater|download_and_install", { rid: this.rid });
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

export async function checkForUpdate(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>("plugin:updater|check", {});
  return meta ? new Update(meta) : null;
}

/** Relaunches the program. */
export function relaunch(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

/** Writes bytes (0-255 each) to a path the user chose in the save dialog. */
export function writeFile(path: string, data: number[]): Promise<void> {
  return invoke<void>("plugin:fs|write_file", { path, data });
}

/** Whether the program could register itself as the handler of its links at start, and why not. */
export interface DeepLinkRegistration {
  registered: boolean;
  error: string | null;
}

export function deepLinkRegistration(): Promise<DeepLinkRegistration> {
  return invoke<DeepLinkRegistration>("plugin:deep-link|registration");
}
