/**
 * The Health Check's connections to tools that are built apart from it: the speed test, switch
 * discovery, the terminal and beam sharing. Each tool connects itself here once it is loaded
 * (`connectHealthNeighbours`); until then the Health Check leaves out what needs that tool.
 */
import type { ComponentType } from "react";
import { create } from "zustand";
import type { AutomationScript } from "../terminal/scripts";
import { EMPTY_SPEED_RESULT, type SpeedPhase, type SpeedResult } from "../speed/result";

export interface SpeedTestView {
  phase: SpeedPhase;
  result: SpeedResult;
  error: string | null;
  liveDown: number;
  liveUp: number;
}

export interface SpeedRatingView {
  label: string;
  tone: "good" | "warn" | "bad";
}

/** The shared speed-test state (a subscribable store) and its operations. */
export interface SpeedTestLink {
  getState(): SpeedTestView;
  subscribe(listener: () => void): () => void;
  run(): Promise<void>;
  cancel(): void;
  /** Shows a received result: phase "done", that result, no error. */
  receive(result: SpeedResult): void;
  rate(downMbps: number | null, upMbps: number | null): SpeedRatingView | null;
}

export interface SavedConnectionView {
  id: string;
  name: string;
  host: string;
  port: number;
  protocol: string;
}

export interface TerminalView {
  unlocked: boolean;
  connections: SavedConnectionView[];
}

/** The terminal store's part in device fixes. */
export interface TerminalLink {
  getState(): TerminalView;
  subscribe(listener: () => void): () => void;
  refreshVaultStatus(): void;
  /** `done` runs once: whether the script completed and, for a failed run, why. */
  launchRemediation(
    connectionId: string,
    script: AutomationScript,
    done: (completed: boolean, reason?: string) => void,
  ): void;
}

export interface BeamDialogProps {
  type: "diagnostics";
  /** The text to send. */
  payload: string;
  /** A payload received from another copy, already decrypted and parsed. */
  onReceive: (payload: unknown) => void;
  onClose: () => void;
}

export interface HealthNeighbours {
  speedTest: SpeedTestLink | null;
  /** Arms switch discovery to start on the given interface when its page opens. */
  armSwitchDiscovery: ((iface: string | null) => void) | null;
  terminal: TerminalLink | null;
  BeamDialog: ComponentType<BeamDialogProps> | null;
}

export const useHealthNeighbours = create<HealthNeighbours>()(() => ({
  speedTest: null,
  armSwitchDiscovery: null,
  terminal: null,
  BeamDialog: null,
}));

export function connectHealthNeighbours(links: Partial<HealthNeighbours>): void {
  useHealthNeighbours.setState(links);
}

export const IDLE_SPEED: SpeedTestView = { phase: "idle", result: EMPTY_SPEED_RESULT, error: null, liveDown: 0, liveUp: 0 };
