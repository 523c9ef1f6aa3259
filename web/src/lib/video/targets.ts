/** What the network step probes: two public STUN servers and the web hosts of four conferencing services. */

export interface StunServer {
  label: string;
  host: string;
  port: number;
}

export interface PlatformEndpoint {
  label: string;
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
  { id: "zoom", label: "Zoom", endpoints: [{ label: "Zoom web/signaling", host: "zoom.us", port: 443, proto: "tcp" }] },
  {
    id: "teams",
    label: "Microsoft Teams",
    endpoints: [{ label: "Teams signaling", host: "teams.microsoft.com", port: 443, proto: "tcp" }],
  },
  { id: "meet", label: "Google Meet", endpoints: [{ label: "Meet signaling", host: "meet.google.com", port: 443, proto: "tcp" }] },
  { id: "webex", label: "Cisco Webex", endpoints: [{ label: "Webex signaling", host: "webex.com", port: 443, proto: "tcp" }] },
];
