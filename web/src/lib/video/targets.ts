/** What the network step probes: two public STUN servers and the web hosts of four conferencing services. */
import { msg, type Message } from "./types";

export interface StunServer {
  label: string;
  host: string;
  port: number;
}

export interface PlatformEndpoint {
  /** The name sent along with the probe. */
  label: string;
  /** The name shown for it, in the chosen language. */
  text?: Message;
  host: string;
  port: number;
  proto: string;
}

export interface Platform {
  id: string;
  label: string;
  endpoints: PlatformEndpoint[];
}

export const STUN_SERVERS: readonly StunServer[] = [
  { label: "Google STUN", host: "stun.l.google.com", port: 19302 },
  { label: "Cloudflare STUN", host: "stun.cloudflare.com", port: 3478 },
];

/** STUN Binding Requests per server. */
export const STUN_PROBE_COUNT = 12;

export const PLATFORMS: readonly Platform[] = [
  { id: "zoom", label: "Zoom", endpoints: [{ label: "Zoom web/signaling", text: msg("video.item.webSignaling", { platform: "Zoom" }), host: "zoom.us", port: 443, proto: "tcp" }] },
  {
    id: "teams",
    label: "Microsoft Teams",
    endpoints: [{ label: "Teams signaling", text: msg("video.item.signaling", { platform: "Teams" }), host: "teams.microsoft.com", port: 443, proto: "tcp" }],
  },
  { id: "meet", label: "Google Meet", endpoints: [{ label: "Meet signaling", text: msg("video.item.signaling", { platform: "Meet" }), host: "meet.google.com", port: 443, proto: "tcp" }] },
  { id: "webex", label: "Cisco Webex", endpoints: [{ label: "Webex signaling", text: msg("video.item.signaling", { platform: "Webex" }), host: "webex.com", port: 443, proto: "tcp" }] },
];
