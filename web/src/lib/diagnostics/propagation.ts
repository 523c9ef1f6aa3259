/**
 * The DNS propagation check: one lookup of the same name at each public resolver of the table.
 * The table is a setting: the servers this check contacts are listed here and nowhere else.
 */
import { errorText } from "../bridge";
import { readDnsResult } from "./lookups";

export interface PropagationResolver {
  id: string;
  location: string;
  provider: string;
  address: string;
}

export const PROPAGATION_RESOLVERS: readonly PropagationResolver[] = [
  { id: "us", location: "US East (Virginia)", provider: "Google", address: "8.8.8.8" },
  { id: "eu", location: "Europe (Frankfurt)", provider: "Cloudflare", address: "1.1.1.1" },
  { id: "ch", location: "Switzerland (Zurich)", provider: "Quad9", address: "9.9.9.9" },
  { id: "jp", location: "Japan (Tokyo)", provider: "AdGuard", address: "94.140.14.14" },
  { id: "cn", location: "China (Beijing)", provider: "114DNS", address: "114.114.114.114" },
  { id: "ru", location: "Russia (Moscow)", provider: "Yandex", address: "77.88.8.8" },
  { id: "au", location: "Australia (Sydney)", provider: "Telstra", address: "139.130.4.4" },
  { id: "br", location: "Brazil (Campinas)", provider: "Unicamp", address: "143.106.2.5" },
];

export type RowStatus = "idle" | "loading" | "success" | "error";

export interface PropagationRow {
  status: RowStatus;
  records: string[];
  latency: number | null;
  errorMsg: string | null;
}

export const IDLE_ROW: PropagationRow = { status: "idle", records: [], latency: null, errorMsg: null };
export const LOADING_ROW: PropagationRow = { status: "loading", records: [], latency: null, errorMsg: null };
export const NO_RECORDS = "No records returned";

/** The row for one resolver's answer: success only when it returned at least one value. */
export function rowFromAnswer(raw: unknown): PropagationRow {
  const result = readDnsResult(raw);
  const records = result.records.map((r) => r.value);
  if (records.length === 0) return { status: "error", records, latency: result.queryMs, errorMsg: NO_RECORDS };
  return { status: "success", records, latency: result.queryMs, errorMsg: null };
}

export function rowFromFailure(failure: unknown): PropagationRow {
  return { status: "error", records: [], latency: null, errorMsg: errorText(failure) };
}

/**
 * Queries every resolver at once; `onRow` receives each row as it changes (loading first, then
 * its answer). Resolves when all have settled. A blank host does nothing and answers false.
 */
export async function checkPropagation(
  host: string,
  record: string,
  lookup: (args: { host: string; record: string; server: string }) => Promise<unknown>,
  onRow: (index: number, row: PropagationRow) => void,
  resolvers: readonly PropagationResolver[] = PROPAGATION_RESOLVERS,
): Promise<boolean> {
  const name = host.trim();
  if (name === "") return false;
  await Promise.all(
    resolvers.map(async (resolver, i) => {
      onRow(i, LOADING_ROW);
      try {
        onRow(i, rowFromAnswer(await lookup({ host: name, record, server: resolver.address })));
      } catch (err) {
        onRow(i, rowFromFailure(err));
      }
    }),
  );
  return true;
}
