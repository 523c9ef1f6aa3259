/**
 * The automation scripts and their one run on the active pane: expect steps wait for a prompt
 * in the pane's output, delay steps wait a time, and each step may send a command line.
 */
import { create } from "zustand";
import { errorText } from "../../lib/bridge";
import { terminalWrite } from "../../lib/commands/terminal";
import {
  EXPECT_BUFFER_LIMIT,
  commandLine,
  delayMs,
  readScripts,
  stripCsi,
  writeScripts,
  type AutomationScript,
  type ScriptRunState,
} from "../../lib/terminal/scripts";
import type { PaneKey } from "../../lib/terminal/types";
import { usePaneStore, watchPanes } from "./paneStore";

export interface AutomationFields {
  scripts: AutomationScript[];
  scriptState: ScriptRunState | null;
}

export interface AutomationActions {
  loadScripts(): void;
  saveScript(script: AutomationScript): void;
  deleteScript(id: string): void;
  /** Runs the script on the active pane, ending any run before it. */
  runScript(id: string): void;
  abortScript(): void;
}

export type AutomationStoreState = AutomationFields & AutomationActions;

export const initialAutomationFields = (): AutomationFields => ({ scripts: [], scriptState: null });

// ---- Beside the store: the runner's output buffer, timer and the commands not yet taken.

let expectBuffer = "";
let delayTimer: ReturnType<typeof setTimeout> | null = null;
let runToken = 0;
// The run's commands not yet taken by their pane; the run completes only once all were taken.
let pendingWrites: Array<Promise<boolean>> = [];

function cancelDelay(): void {
  if (delayTimer !== null) clearTimeout(delayTimer);
  delayTimer = null;
}

/** Back to no scripts and no run (tests). */
export function resetAutomationStore(): void {
  cancelDelay();
  expectBuffer = "";
  runToken++;
  pendingWrites = [];
  useAutomationStore.setState(initialAutomationFields());
}

export const useAutomationStore = create<AutomationStoreState>()((set, get) => {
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
    const written = terminalWrite(paneId, commandLine(send)).then(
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
    const { scriptState: run, scripts } = get();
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
      const { activePaneId: paneId, panes } = usePaneStore.getState();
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
    if (step.send !== "" && usePaneStore.getState().panes[paneId].connected) writeStep(paneId, step.send, run.activeStepIndex);
    advance(run);
  }

  const abortScript = () => {
    cancelDelay();
    runToken++;
    pendingWrites = [];
    expectBuffer = "";
    set({ scriptState: null });
  };

  // A pane that changes target ends the run; the active pane's output feeds a waiting expect step.
  watchPanes({
    retargeted: () => abortScript(),
    output(paneId, text) {
      if (paneId === usePaneStore.getState().activePaneId) matchOutput(paneId, text);
    },
    wantsOutput: (paneId) => paneId === usePaneStore.getState().activePaneId && get().scriptState?.status === "running",
  });

  return {
    ...initialAutomationFields(),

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
  };
});
