import type { DotStatus } from "../../components/ui/card";
import type { CheckStatus } from "../../lib/video/types";

/** How each status looks on screen and in print. */
export const STATUS_LOOK: Record<
  CheckStatus,
  {
    text: string;
    /** Catalogue key of the badge. */
    badge: string;
    badgeVariant: "success" | "warning" | "destructive" | "secondary";
    dot: DotStatus;
    /** The printed chip; its text is a catalogue key. */
    chip: { text: string; background: string; color: string };
  }
> = {
  good: { text: "text-success", badge: "video.status.good", badgeVariant: "success", dot: "success", chip: { text: "video.chip.good", background: "#d1fae5", color: "#065f46" } },
  warn: { text: "text-warning", badge: "video.status.warn", badgeVariant: "warning", dot: "warning", chip: { text: "video.chip.warn", background: "#fef3c7", color: "#92400e" } },
  bad: { text: "text-destructive", badge: "video.status.bad", badgeVariant: "destructive", dot: "error", chip: { text: "video.chip.bad", background: "#fee2e2", color: "#991b1b" } },
  skip: { text: "text-muted-foreground", badge: "video.status.skip", badgeVariant: "secondary", dot: "idle", chip: { text: "video.chip.skip", background: "#f3f4f6", color: "#6b7280" } },
};
