/** Throughput as shown everywhere: one decimal below 100, none from 100. */
export function formatMbpsNumber(mbps: number): string {
  return mbps < 100 ? mbps.toFixed(1) : mbps.toFixed(0);
}

/** A throughput with its unit, or "—" when unknown. */
export function formatMbps(mbps: number | null | undefined): string {
  return isFiniteNumber(mbps) ? `${formatMbpsNumber(mbps)} Mbps` : "—";
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}
