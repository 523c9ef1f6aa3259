/** Rules of the Diagnostics page's probing tabs: traceroute rounds, port scan and Wake-on-LAN. */
import { parsePortsSpec, portScan } from "../commands/diagnostics";

/** The "Common ports" button's list. */
export const COMMON_PORTS_SPEC = "21,22,23,25,53,80,110,143,443,445,587,993,995,3306,3389,5432,8080,8443";
export const PORT_SCAN_TIMEOUT_MS = 800;

export interface PortRow {
  port: number;
  open: boolean;
  service: string | null;
}

export function readPortRows(raw: unknown): PortRow[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && typeof r.port === "number")
    .map((r) => ({
      port: r.port as number,
      open: r.open === true,
      service: typeof r.service === "string" && r.service !== "" ? r.service : null,
    }));
}

/** The backend reads the list (sorted, merged), then probes each port of the target. */
export async function scanPorts(target: string, spec: string): Promise<PortRow[]> {
  const ports = await parsePortsSpec(spec);
  const rows = await portScan(target, ports, PORT_SCAN_TIMEOUT_MS);
  return readPortRows(rows);
}

export const ROUND_LIMITS = [5, 10, 20, 0] as const;

/** The round shown: capped at the limit when there is one (0 = continuous). */
export function displayedRound(round: number, limit: number): number {
  return limit > 0 ? Math.min(round, limit) : round;
}

/** Whether the session has done its rounds and must be stopped. */
export function roundLimitReached(round: number, limit: number): boolean {
  return limit > 0 && round >= limit;
}

export const DEFAULT_BROADCAST = "255.255.255.255";

/** The broadcast argument: the trimmed text, or null (the default) when blank. */
export function broadcastArg(typed: string): string | null {
  const trimmed = typed.trim();
  return trimmed === "" ? null : trimmed;
}
