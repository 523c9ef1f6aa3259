/**
 * The Health Check's device fixes: a fix's script runs on a saved connection in the active pane,
 * once that pane's session is up, and the Health Check is told once how the run ended.
 */
import { connectHealthNeighbours } from "../../lib/health/neighbours";
import type { AutomationScript } from "../../lib/terminal/scripts";
import type { ConnectionSummary, PaneKey } from "../../lib/terminal/types";
import { useAutomationStore } from "./automationStore";
import { usePaneStore, watchPanes } from "./paneStore";
import { useVaultStore } from "./vaultStore";

export const LAUNCH_DELAY_MS = 800;
export const LAUNCH_WATCH_MS = 120_000;

/** Told once whether the run completed; a failed run gives its error text when it has one. */
export type SettleFn = (completed: boolean, reason?: string) => void;

export interface DeviceFixLaunch {
  connectionId: string;
  script: AutomationScript;
  onSettle: SettleFn;
}

const pendingLaunches = new Map<PaneKey, { scriptId: string; onSettle: SettleFn }>();

/** Forgets launches still waiting for their pane (tests). */
export function resetDeviceFixes(): void {
  pendingLaunches.clear();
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
  const unsubscribe = useAutomationStore.subscribe((s) => {
    if (s.scriptState?.scriptId !== scriptId) return;
    if (s.scriptState.status === "completed") settle(true);
    else if (s.scriptState.status === "failed") settle(false, s.scriptState.error ?? undefined);
  });
}

/** Saves the script, connects the active pane, and runs the script a moment after it is up. */
export function launchDeviceFix({ connectionId, script, onSettle }: DeviceFixLaunch): void {
  useAutomationStore.getState().saveScript(script);
  const paneId = usePaneStore.getState().activePaneId;
  pendingLaunches.set(paneId, { scriptId: script.id, onSettle });
  usePaneStore.getState().connect(paneId, connectionId);
}

watchPanes({
  connected(paneId) {
    const launch = pendingLaunches.get(paneId);
    if (!launch) return;
    pendingLaunches.delete(paneId);
    setTimeout(() => {
      if (usePaneStore.getState().activePaneId !== paneId) return;
      watchRun(launch.scriptId, launch.onSettle);
      useAutomationStore.getState().runScript(launch.scriptId);
    }, LAUNCH_DELAY_MS);
  },
});

// The Health Check reaches the vault's connections and the launches through this link.
let healthView: { unlocked: boolean; connections: ConnectionSummary[] } = { unlocked: false, connections: [] };
connectHealthNeighbours({
  terminal: {
    getState() {
      const { status, connections } = useVaultStore.getState();
      const unlocked = status?.unlocked === true;
      if (healthView.unlocked !== unlocked || healthView.connections !== connections) healthView = { unlocked, connections };
      return healthView;
    },
    subscribe: useVaultStore.subscribe,
    refreshVaultStatus: () => void useVaultStore.getState().refreshStatus(),
    launchRemediation: (connectionId, script, done) => launchDeviceFix({ connectionId, script, onSettle: done }),
  },
});
