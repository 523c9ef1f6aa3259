export type CheckStatus = "good" | "warn" | "bad" | "skip";

/** A catalogue key with the values it fills in; looked up in the chosen language when shown. */
export interface Message {
  key: string;
  values?: Record<string, string | number>;
}

/**
 * What an item says: a catalogue message, or plain words that came from the device or the network
 * (a camera's name, an SSID, an error text), shown as they are, never as markup.
 */
export type Words = string | Message;

/** The lookup function of the chosen language. */
export type Translate = (key: string, values?: Record<string, string | number>) => string;

/** Looks a message up in the language of `t`; plain words stay as they are. */
export function wordsText(t: Translate, words: Words): string {
  return typeof words === "string" ? words : t(words.key, words.values);
}

export const msg = (key: string, values?: Record<string, string | number>): Message => (values ? { key, values } : { key });

export interface VideoCheckItem {
  id: string;
  label: Words;
  status: CheckStatus;
  value: Words;
  detail?: Words;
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
