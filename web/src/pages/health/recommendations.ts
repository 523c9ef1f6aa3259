import type { FindingKey } from "../../lib/health/types";

export interface Recommendation {
  /** Catalogue key of the advice, or a fixed English text. */
  adviceKey?: string;
  adviceText?: string;
  actionKey: string;
  route: string;
}

export const HEALTH_RECOMMENDATIONS: Partial<Record<FindingKey, Recommendation>> = {
  offline: {
    adviceKey: "health.recommendations.offline.advice",
    actionKey: "health.recommendations.offline.actionLabel",
    route: "/path",
  },
  "high-latency": {
    adviceKey: "health.recommendations.high-latency.advice",
    actionKey: "health.recommendations.high-latency.actionLabel",
    route: "/speed",
  },
  "dns-fail": {
    adviceText:
      "Your system cannot resolve domain names. Try configuring your device to use public DNS servers like 1.1.1.1 (Cloudflare) or 8.8.8.8 (Google).",
    actionKey: "health.recommendations.dns-fail.actionLabel",
    route: "/terminal",
  },
};
