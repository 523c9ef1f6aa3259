/** Comparing a speed result with the national and global medians of the built-in table. */
import { readStorage, writeStorage } from "../storage";
import { isFiniteNumber } from "./format";
import { MLAB_MEDIANS, type MlabMedianTable } from "./medians";

export const REGION_STORAGE_KEY = "vorlinde-mlab-region";
export const GLOBAL_REGION = "GLOBAL";

function hasRow(table: MlabMedianTable, code: string): boolean {
  return Object.prototype.hasOwnProperty.call(table.countries, code);
}

function languageRegion(languageTag: string | undefined): string | null {
  if (!languageTag) return null;
  try {
    return new Intl.Locale(languageTag).region ?? null;
  } catch {
    return null;
  }
}

/** The region the comparison opens on. */
export function startRegion(
  serverCountry: string | null,
  table: MlabMedianTable = MLAB_MEDIANS,
  languageTag: string | undefined = typeof navigator === "undefined" ? undefined : navigator.language,
): string {
  try {
    const stored = readStorage(REGION_STORAGE_KEY);
    if (stored !== null && (stored === GLOBAL_REGION || hasRow(table, stored))) return stored;
    if (serverCountry && hasRow(table, serverCountry)) {
      const row = table.countries[serverCountry];
      if (isFiniteNumber(row.down) || isFiniteNumber(row.up)) return serverCountry;
    }
    const region = languageRegion(languageTag);
    if (region && hasRow(table, region)) return region;
  } catch {
    // any surprise falls back to the global figures
  }
  return GLOBAL_REGION;
}

export function storeRegion(region: string): void {
  writeStorage(REGION_STORAGE_KEY, region);
}

let regionNames: Intl.DisplayNames | null | undefined;

/** A country's English name, or its code where none is known. */
export function regionName(code: string): string {
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(["en"], { type: "region" });
    } catch {
      regionNames = null;
    }
  }
  try {
    return regionNames?.of(code) ?? code;
  } catch {
    return code;
  }
}

/** The countries of the table in order of their English names (the global choice comes first). */
export function countryChoices(table: MlabMedianTable = MLAB_MEDIANS): Array<{ code: string; name: string }> {
  return Object.keys(table.countries)
    .map((code) => ({ code, name: regionName(code) }))
    .sort((a, b) => a.name.localeCompare(b.name, "en"));
}

export interface RegionMedians {
  down: number | null;
  up: number | null;
}

export function regionMedians(region: string, table: MlabMedianTable = MLAB_MEDIANS): RegionMedians {
  const row = region === GLOBAL_REGION ? table.global : hasRow(table, region) ? table.countries[region] : undefined;
  return {
    down: row && isFiniteNumber(row.down) ? row.down : null,
    up: row && isFiniteNumber(row.up) ? row.up : null,
  };
}

export type ComparisonTone = "success" | "muted" | "warning";

export interface MedianCell {
  median: string;
  ratio: { text: string; tone: ComparisonTone } | null;
}

/** One cell of the comparison: the median and, when both figures are known, how the user's compares. */
export function compareToMedian(figure: number | null, median: number | null): MedianCell {
  const medianText = median === null ? "median —" : `median ${median} Mbps`;
  if (!isFiniteNumber(figure) || median === null || !(median > 0)) return { median: medianText, ratio: null };
  const ratio = figure / median;
  if (ratio >= 1) return { median: medianText, ratio: { text: `${ratio.toFixed(1)}× median`, tone: "success" } };
  return {
    median: medianText,
    ratio: { text: `${Math.round(ratio * 100)}% of median`, tone: ratio >= 0.25 ? "muted" : "warning" },
  };
}

/** The table's date in English with a short month, e.g. "Jun 9, 2026"; as given when it does not parse. */
export function formatTableDate(updated: string): string {
  const date = new Date(updated);
  if (Number.isNaN(date.getTime())) return updated;
  return date.toLocaleDateString("en", { month: "short", day: "numeric", year: "numeric", timeZone: "UTC" });
}
