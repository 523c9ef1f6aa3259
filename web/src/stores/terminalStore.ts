/**
 * The terminal store: the vault as the interface sees it, the saved connections, the four
 * terminal panes with their session logs, and the automation scripts with their one run.
 *
 * It is the only caller of the vault, connection and terminal-session commands. It lives as long
 * as the window: leaving the Terminal page keeps every pane, log and backend session.
 * Secrets pass through its operations into the command arguments and are never kept here.
 */
import { create } from "zustand";
import { errorText, invoke, isDesktop } from "../lib/bridge";
import {
  EXPECT_BUFFER_LIMIT,
  commandLine,
  delayMs,
  readScripts,
  stripCsi,
  writeScripts,
  type AutomationScript,
  type ScriptRunState,
} from "../lib/terminal/scripts";
import {
  PANE_KEYS,
  freshPane,
  isPaneKey,
  serialTarget,
  type ConnectionInput,
  type ConnectionSummary,
  type Layout,
  type PaneKey,
  type PaneState,
  type VaultStatus,
} from "../lib/terminal/types";
import { connectHealthNeighbours } from "../lib/health/neighbours";
import { bindVaultLockSource } from "../lib/vault/idleLock";

export const PANE_LOG_LIMIT = 500_000;
export const LAUNCH_DELAY_MS = 800;
export const LAUNCH_WATCH_MS = 120_000;

/** Told once whether the run completed; a failed run gives its error text when it has one. */
export type SettleFn = (completed: boolean, reason?: string) => void;

export interface RemediationLaunch {
  connectionId: string;
  script: AutomationScript;
  onSettle: SettleFn;
}

export interface TerminalFields {
  status: VaultStatus | null;
  connections: ConnectionSummary[];
  layout: Layout;
  activePaneId: PaneKey;
  mirrorInput: boolean;
  panes: Record<PaneKey, PaneState>;
  /** Last vault or connection error; "preview" marks the browser preview and is no error. */
  vaultError: string | null;
  scripts: AutomationScript[];
  scriptState: ScriptRunState | null;
}

export interface TerminalActions {
  refreshStatus(): Promise<void>;
  initVault(master: string): Promise<boolean>;
  unlockVault(master: string): Promise<boolean>;
  lockVault(): Promise<void>;
  loadConnections(): Promise<void>;
  /** Resolves with the connection's id; a rejection reaches the caller unchanged. */
  saveConnection(connection: ConnectionInput, secret?: string, keyPassphrase?: string): Promise<string>;
  deleteConnection(id: string): Promise<void>;

  setLayout(layout: Layout): void;
  setActivePaneId(paneId: PaneKey): void;
  setMirrorInput(on: boolean): void;
  connect(paneId: PaneKey, connectionId: string): void;
  openSerial(paneId: PaneKey, path: string, baud: number): void;
  startSession(paneId: string): Promise<void>;
  disconnect(paneId: PaneKey): Promise<void>;
  setConnected(paneId: PaneKey, connected: boolean): void;
  setSessionError(paneId: PaneKey, message: string | null): void;
  appendLog(paneId: PaneKey, text: string): void;
  clearLog(paneId: PaneKey): void;

  loadScripts(): void;
  saveScript(script: AutomationScript): void;
  deleteScript(id: string): void;
  runScript(id: string): void;
  abortScript(): void;
  launchRemediation(launch: RemediationLaunch): void;
}

export type TerminalStoreState = TerminalFields & TerminalActions;

const freshPanes = (): Record<PaneKey, PaneState> =>
  Object.fromEntries(PANE_KEYS.map((k) => [k, freshPane()])) as Record<PaneKey, PaneState>;

export function initialTerminalFields(): TerminalFields {
  return {
    status: null,
    connections: [],
    layout: "single",
    activePaneId: "pane-0",
    mirrorInput: false,
    panes: freshPanes(),
    vaultError: null,
    scripts: [],
    scriptState: null,
  };
}

// ---- Beside the store: session logs, started epochs, the script runner's buffer and timers.

interface PaneLog {
  chunks: string[];
  count: number;
}

const logs = new Map<PaneKey, PaneLog>();
const startedEpochs = new Map<PaneKey, number>();
let expectBuffer = "";
let delayTimer: ReturnType<typeof setTimeout> | null = null;
let runToken = 0;
const pendingLaunches = new Map<PaneKey, { scriptId: string; onSettle: SettleFn }>();

/** The pane's session log as one text ("" when it has none). */
export function getPaneLog(paneId: PaneKey): string {
  return logs.get(paneId)?.chunks.join("") ?? "";
}

/** The pane's epoch when `startSession` last ran for it, or -1. */
export function startedEpoch(paneId: PaneKey): number {
  return startedEpochs.get(paneId) ?? -1;
}

function appendToLog(paneId: PaneKey, text: string): void {
  let log = logs.get(paneId);
  if (!log) {
    log = { chunks: [], count: 0 };
    logs.set(paneId, log);
  }
  log.chunks.push(text);
  log.count += text.length;
  while (log.count > PANE_LOG_LIMIT && log.chunks.length > 0) {
    const excess = log.count - PANE_LOG_LIMIT;
    if (log.chunks[0].length <= excess) {
      log.count -= log.chunks.shift()!.length;
    } else {
      log.chunks[0] = log.chunks[0].slice(excess);
      log.count -= excess;
    }
  }
}

function cancelDelay(): void {
  if (delayTimer !== null) clearTimeout(delayTimer);
  delayTimer = null;
}

/** Back to a fresh page: store fields, logs, epochs and the runner (tests). */
export function resetTerminalStore(): void {
  logs.clear();
  startedEpochs.clear();
  pendingLaunches.clear();
  cancelDelay();
  expectBuffer = "";
  runToken++;
  pendingWrites = [];
  useTerminalStore.setState(initialTerminalFields());
}

// The run's commands not yet taken by their pane; the run completes only once all were taken.
let pendingWrites: Array<Promise<boolean>> = [];

export const useTerminalStore = create<TerminalStoreState>()((set, get) => {
  const setPane = (paneId: PaneKey, pane: PaneState) => set((s) => ({ panes: { ...s.panes, [paneId]: pane } }));
  const patchPane = (paneId: PaneKey, patch: Partial<PaneState>) =>
    set((s) => ({ panes: { ...s.panes, [paneId]: { ...s.panes[paneId], ...patch } } }));

  const storeScripts = (scripts: AutomationScript[]) => {
    writeScripts(scripts);
    set({ scripts });
  };

  /** The list to change: the stored one, read again (another window may have changed it). */
  const scriptsToChange = () => readScripts(get().scripts.length > 0 ? get().scripts : null);

  /**
   * Sends one step's command. A write the pane refuses fails that step and the run (a later step
   * may already have begun: the run goes back to show the step that failed).
   */
  function writeStep(paneId: PaneKey, send: string, stepIndex: number): void {
    const token = runToken;
    const written = invoke("terminal_write", { paneId, data: commandLine(send) }).then(
      () => true,
      (e: unknown) => {
        const run = get().scriptState;
        if (token === runToken && run && run.status === "running") {
          cancelDelay();
          expectBuffer = "";
          set({ scriptState: { ...run, activeStepIndex: stepIndex, status: "failed", error: `Write failed: ${errorText(e)}` } });
        }
        return false;
      },
    );
    pendingWrites.push(written);
  }

  /** The last step is done: completed once every command of the run was taken. */
  function complete(run: ScriptRunState): void {
    const waiting = pendingWrites;
    pendingWrites = [];
    if (waiting.length === 0) {
      set({ scriptState: { ...run, status: "completed" } });
      return;
    }
    const token = runToken;
    void Promise.all(waiting).then((taken) => {
      const now = get().scriptState;
      if (token !== runToken || !now || now.status !== "running" || !taken.every(Boolean)) return;
      set({ scriptState: { ...now, status: "completed" } });
    });
  }

  const advance = (run: ScriptRunState) => {
    expectBuffer = "";
    set({ scriptState: { ...run, activeStepIndex: run.activeStepIndex + 1 } });
    runStep();
  };

  function runStep(): void {
    const { scriptState: run, scripts, activePaneId, panes } = get();
    if (!run || run.status !== "running") return;
    const script = scripts.find((s) => s.id === run.scriptId);
    if (!script) {
      set({ scriptState: null });
      return;
    }
    if (run.activeStepIndex >= script.steps.length) {
      complete(run);
      return;
    }
    const step = script.steps[run.activeStepIndex];
    if (step.type === "delay") {
      const paneId = activePaneId;
      const wasConnected = panes[paneId].connected;
      const token = runToken;
      cancelDelay();
      delayTimer = setTimeout(() => {
        delayTimer = null;
        if (token !== runToken) return;
        if (step.send !== "" && wasConnected) writeStep(paneId, step.send, run.activeStepIndex);
        const now = get().scriptState;
        if (now && now.status === "running" && now.scriptId === run.scriptId && now.activeStepIndex === run.activeStepIndex) {
          advance(now);
        }
      }, delayMs(step.value));
    } else {
      expectBuffer = "";
    }
  }

  /** Output of the active pane while an expect step waits. */
  function matchOutput(paneId: PaneKey, chunk: string): void {
    const { scriptState: run, scripts } = get();
    if (!run || run.status !== "running") return;
    const step = scripts.find((s) => s.id === run.scriptId)?.steps[run.activeStepIndex];
    if (!step || step.type !== "expect") return;
    expectBuffer = (expectBuffer + chunk).slice(-EXPECT_BUFFER_LIMIT);
    let prompt: RegExp;
    try {
      prompt = new RegExp(step.value);
    } catch (e) {
      set({ scriptState: { ...run, status: "failed", error: `Regex error: ${errorText(e)}` } });
      return;
    }
    if (!prompt.test(stripCsi(expectBuffer))) return;
    if (step.send !== "" && get().panes[paneId].connected) writeStep(paneId, step.send, run.activeStepIndex);
    advance(run);
  }

  /** Calls `onSettle` once: the run of `scriptId` completed, failed, or the watch ran out. */
  function watchRun(scriptId: string, onSettle: SettleFn): void {
    let settled = false;
    const settle = (completed: boolean, reason?: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      unsubscribe();
      if (reason === undefined) onSettle(completed);
      else onSettle(completed, reason);
    };
    const timer = setTimeout(() => settle(false), LAUNCH_WATCH_MS);
    const unsubscribe = useTerminalStore.subscribe((s) => {
      if (s.scriptState?.scriptId !== scriptId) return;
      if (s.scriptState.status === "completed") settle(true);
      else if (s.scriptState.status === "failed") settle(false, s.scriptState.error ?? undefined);
    });
  }

  const abortScript = () => {
    cancelDelay();
    runToken++;
    pendingWrites = [];
    expectBuffer = "";
    set({ scriptState: null });
  };

  const loadConnections = async () => {
    try {
      set({ connections: await invoke<ConnectionSummary[]>("list_connections") });
    } catch (e) {
      set({ vaultError: errorText(e) });
    }
  };

  const refreshStatus = async () => {
    if (!isDesktop()) {
      set({ status: { exists: false, unlocked: false }, vaultError: "preview" });
      return;
    }
    try {
      const status = await invoke<VaultStatus>("vault_status");
      set({ status });
      if (status.unlocked) await loadConnections();
    } catch (e) {
      set({ vaultError: errorText(e) });
    }
  };

  const openVault = (command: "vault_init" | "vault_unlock") => async (master: string) => {
    set({ vaultError: null });
    try {
      await invoke(command, { master });
    } catch (e) {
      set({ vaultError: errorText(e) });
      return false;
    }
    await refreshStatus();
    return true;
  };

  /** Gives the pane a new target: fresh state, connecting, its epoch one further. */
  const retarget = (paneId: PaneKey, target: Pick<PaneState, "connectionId" | "serial">) => {
    logs.delete(paneId);
    abortScript();
    const epoch = get().panes[paneId].reconnectEpoch;
    setPane(paneId, { ...freshPane(epoch + 1), ...target, connecting: true });
  };

  return {
    ...initialTerminalFields(),

    refreshStatus,
    initVault: openVault("vault_init"),
    unlockVault: openVault("vault_unlock"),
    loadConnections,

    async lockVault() {
      for (const paneId of PANE_KEYS) {
        try {
          await invoke("terminal_disconnect", { paneId });
        } catch {
          // The view is reset all the same.
        }
      }
      try {
        await invoke("vault_lock");
      } catch {
        // As above.
      }
      set({
        status: { exists: true, unlocked: false },
        connections: [],
        layout: "single",
        activePaneId: "pane-0",
        mirrorInput: false,
        panes: freshPanes(),
      });
    },

    async saveConnection(connection, secret, keyPassphrase) {
      const id = await invoke<string>("save_connection", {
        connection,
        secret: secret ?? null,
        keyPassphrase: keyPassphrase ?? null,
      });
      await loadConnections();
      return id;
    },

    async deleteConnection(id) {
      try {
        await invoke("delete_connection", { id });
      } catch (e) {
        set({ vaultError: errorText(e) });
        return;
      }
      set({ vaultError: null });
      await loadConnections();
    },

    setLayout: (layout) => set({ layout }),
    setActivePaneId: (activePaneId) => set({ activePaneId }),
    setMirrorInput: (mirrorInput) => set({ mirrorInput }),

    connect: (paneId, connectionId) => retarget(paneId, { connectionId, serial: null }),
    openSerial: (paneId, path, baud) => retarget(paneId, { connectionId: null, serial: serialTarget(path, baud) }),

    async startSession(paneId) {
      if (!isPaneKey(paneId)) return;
      const pane = get().panes[paneId];
      startedEpochs.set(paneId, pane.reconnectEpoch);
      try {
        if (pane.serial) {
          await invoke("terminal_connect_serial", { paneId, path: pane.serial.path, baud: pane.serial.baud });
        } else if (pane.connectionId) {
          await invoke("terminal_connect", { paneId, connectionId: pane.connectionId });
        }
      } catch (e) {
        patchPane(paneId, { connecting: false, connected: false, sessionError: errorText(e) });
      }
    },

    async disconnect(paneId) {
      abortScript();
      const sent = invoke("terminal_disconnect", { paneId });
      setPane(paneId, freshPane(get().panes[paneId].reconnectEpoch));
      try {
        await sent;
      } catch {
        // The pane is idle whatever the backend answers.
      }
    },

    setConnected(paneId, connected) {
      patchPane(paneId, connected ? { connected, connecting: false, sessionError: null } : { connected, connecting: false });
      const launch = connected ? pendingLaunches.get(paneId) : undefined;
      if (!launch) return;
      pendingLaunches.delete(paneId);
      setTimeout(() => {
        if (get().activePaneId !== paneId) return;
        watchRun(launch.scriptId, launch.onSettle);
        get().runScript(launch.scriptId);
      }, LAUNCH_DELAY_MS);
    },

    setSessionError: (paneId, sessionError) => patchPane(paneId, { sessionError }),

    appendLog(paneId, text) {
      appendToLog(paneId, text);
      if (paneId === get().activePaneId) matchOutput(paneId, text);
      if (!get().panes[paneId].hasLog) patchPane(paneId, { hasLog: true });
    },

    clearLog(paneId) {
      logs.delete(paneId);
      patchPane(paneId, { hasLog: false });
    },

    loadScripts: () => set({ scripts: readScripts() }),

    saveScript(script) {
      const scripts = scriptsToChange();
      const at = scripts.findIndex((s) => s.id === script.id);
      if (at >= 0) scripts[at] = script;
      else scripts.push(script);
      storeScripts(scripts);
    },

    deleteScript(id) {
      storeScripts(scriptsToChange().filter((s) => s.id !== id));
      if (get().scriptState?.scriptId === id) abortScript();
    },

    runScript(id) {
      abortScript();
      set({ scriptState: { scriptId: id, activeStepIndex: 0, status: "running", error: null } });
      runStep();
    },

    abortScript,

    launchRemediation({ connectionId, script, onSettle }) {
      get().saveScript(script);
      const paneId = get().activePaneId;
      pendingLaunches.set(paneId, { scriptId: script.id, onSettle });
      get().connect(paneId, connectionId);
    },
  };
});

// The vault idle lock watches this store's unlocked flag and locks through `lockVault`.
bindVaultLockSource({
  isUnlocked: () => useTerminalStore.getState().status?.unlocked === true,
  subscribe: useTerminalStore.subscribe,
  lockVault: () => useTerminalStore.getState().lockVault(),
});

// The Health Check's device fixes run their scripts on a saved connection through this store.
let healthView: { unlocked: boolean; connections: ConnectionSummary[] } = { unlocked: false, connections: [] };
connectHealthNeighbours({
  terminal: {
    getState() {
      const { status, connections } = useTerminalStore.getState();
      const unlocked = status?.unlocked === true;
      if (healthView.unlocked !== unlocked || healthView.connections !== connections) healthView = { unlocked, connections };
      return healthView;
    },
    subscribe: useTerminalStore.subscribe,
    refreshVaultStatus: () => void useTerminalStore.getState().refreshStatus(),
    launchRemediation: (connectionId, script, done) =>
      useTerminalStore.getState().launchRemediation({ connectionId, script, onSettle: done }),
  },
});
