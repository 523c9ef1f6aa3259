/** The continuous ping; its replies arrive as events. */
import { invoke } from "../bridge";

export interface PingOptions {
  host: string;
  /** Echo requests to send; null pings until stopped. */
  count: number | null;
  /** Payload bytes; null for the system's default. */
  packetSize: number | null;
}

export const startPing = (options: PingOptions) => invoke<void>("start_ping", { options });
export const stopPing = () => invoke<void>("stop_ping");
