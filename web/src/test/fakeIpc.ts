/**
 * A stand-in for the object the desktop shell injects: records every call, answers commands from
 * a table of handlers, and delivers events through `__dispatch` exactly as the shell does.
 */
import type { EventHandler, VorlindeIpc } from "../lib/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeIpc extends VorlindeIpc {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handlers: Map<string, CommandHandler>;
  listenerCount(event: string): number;
  emit(event: string, payload: unknown): void;
}

export function installFakeIpc(handlers: Record<string, CommandHandler> = {}): FakeIpc {
  const listeners = new Map<string, Set<EventHandler>>();
  const fake: FakeIpc = {
    calls: [],
    handlers: new Map(Object.entries(handlers)),
    async invoke(cmd, args) {
      const a = args ?? {};
      fake.calls.push({ cmd, args: a });
      const handler = fake.handlers.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(a);
    },
    async listen(event, handler) {
      fake.calls.push({ cmd: "plugin:event|listen", args: { event } });
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => {
        fake.calls.push({ cmd: "plugin:event|unlisten", args: { event } });
        set.delete(handler);
      };
    },
    __dispatch(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    emit: (event, payload) => fake.__dispatch!(event, payload),
  };
  window.__VORLINDE_IPC__ = fake;
  return fake;
}
