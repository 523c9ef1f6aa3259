/**
 * The interface's only road to the backend: commands, events and the shell's plug-ins.
 *
 * The desktop shell injects `window.__VORLINDE_IPC__` before any page script runs. In a plain
 * browser (the preview) it is absent: `invoke` then rejects with `DesktopOnlyError`, and every
 * feature takes its own fallback after testing `isDesktop()`.
 */

export interface BridgeEvent<T = unknown> {
  event: string;
  id?: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

/** What the shell puts on the window. */
export interface VorlindeIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
  __dispatch?(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __VORLINDE_IPC__?: VorlindeIpc;
  }
}

export class DesktopOnlyError extends Error {
  constructor(command: string) {
    super(`Command "${command}" requires the desktop app (not available in browser preview).`);
    this.name = "DesktopOnlyError";
  }
}

function ipc(): VorlindeIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__VORLINDE_IPC__;
}

/** True inside the desktop shell. Evaluated at each call, never cached. */
export function isDesktop(): boolean {
  return typeof window !== "undefined" && "__VORLINDE_IPC__" in window && !!window.__VORLINDE_IPC__;
}

/**
 * Calls a backend command (or a "plugin:<name>|<command>") with one argument object.
 * Resolves with the command's JSON result; rejects with its error text unchanged.
 * No retry, no time limit, no rewriting.
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = ipc();
  if (!isDesktop() || !bridge) return Promise.reject(new DesktopOnlyError(command));
  return bridge.invoke(command, args ?? {}) as Promise<T>;
}

/**
 * Subscribes to a backend or plug-in event. Resolves to an unlisten function; once it has run the
 * handler gets no further events (other handlers of the same event keep theirs).
 * Callers test `isDesktop()` first.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const bridge = ipc();
  if (!bridge) throw new DesktopOnlyError("plugin:event|listen");
  let active = true;
  const unlistenRaw = await bridge.listen(event, (e) => {
    if (active) handler(e as BridgeEvent<T>);
  });
  return async () => {
    if (!active) return;
    active = false;
    unlistenRaw();
  };
}

/** The text shown for a failure: an error's message, else the value as text. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
