export type CheckStatus = "good" | "warn" | "bad" | "skip";

export interface VideoCheckItem {
  id: string;
  label: string;
  status: CheckStatus;
  value: string;
  detail?: string;
}

export interface PlatformResult {
  id: string;
  label: string;
  status: CheckStatus;
  reachable: number;
  total: number;
  endpoints: VideoCheckItem[];
}

export interface VideoCheckReport {
  /** camera, microphone, speaker, system */
  device: VideoCheckItem[];
  /** latency, jitter, loss, nat, wifi, mtu, download, upload, bufferbloat */
  network: VideoCheckItem[];
  platforms: PlatformResult[];
  nat: string;
  score: number;
  /** Milliseconds since the Unix epoch. */
  generatedAt: number;
}

export type VideoStep = "device" | "network" | "bandwidth";
