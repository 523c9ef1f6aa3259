/**
 * MAC-prefix (OUI) to vendor lookup. Starts with the built-in table; at every start of the
 * interface `refreshVendorDatabase` installs the cached download, then the maker's newer table
 * when the manifest says there is one. Every failure is silent for the user.
 */
import { useSyncExternalStore } from "react";
import { STATIC_SITE } from "../../config";
import { readStorage, writeStorage } from "../storage";
import { BUILTIN_VENDORS, BUILTIN_VENDOR_COUNT } from "./builtin";

export { BUILTIN_VENDOR_COUNT };

export const OUI_DB_KEY = "vorlinde-oui-db";
export const OUI_UPDATED_KEY = "vorlinde-oui-updated";
export const VENDOR_DB_PATH = "/vorlinde/db";
export const OUI_FILE = "oui.json.gz";

export type VendorTable = Record<string, string>;

export interface ParsedMac {
  normalized: string;
  oui: string;
  vendor: string | null;
  isMulticast: boolean;
  isLocallyAdministered: boolean;
  full: boolean;
}

/** A table is an object (not null, not an array) with at least one entry, every value a text. */
export function isVendorTable(value: unknown): value is VendorTable {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const values = Object.values(value);
  return values.length > 0 && values.every((v) => typeof v === "string");
}

/** Decompresses a gzip stream into text with the platform's decompression stream. */
export async function gunzipText(body: ReadableStream<Uint8Array>): Promise<string> {
  const stream = body.pipeThrough(new DecompressionStream("gzip") as unknown as TransformStream<Uint8Array, Uint8Array>);
  return new Response(stream).text();
}

export interface VendorDatabase {
  lookupVendor(oui: string): string | null;
  parseMac(text: string): ParsedMac | null;
  subscribe(callback: () => void): () => void;
  readonly version: number;
  readonly count: number;
  refresh(fetchImpl?: typeof fetch): Promise<void>;
}

export function createVendorDatabase(baseUrl: string = STATIC_SITE + VENDOR_DB_PATH): VendorDatabase {
  let table: VendorTable = { ...BUILTIN_VENDORS };
  let version = 0;
  const subscribers = new Set<() => void>();

  const install = (next: VendorTable) => {
    table = next;
    version += 1;
    for (const cb of [...subscribers]) cb();
  };

  const lookupVendor = (oui: string): string | null => {
    const key = oui.toUpperCase();
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
  };

  const parseMac = (text: string): ParsedMac | null => {
    const hex = text.replace(/[^0-9a-fA-F]/g, "").toUpperCase();
    if (hex.length !== 6 && hex.length !== 12) return null;
    const pairs = hex.match(/../g)!;
    const first = parseInt(pairs[0], 16);
    const oui = hex.slice(0, 6);
    return {
      normalized: pairs.join(":"),
      oui,
      vendor: lookupVendor(oui),
      isMulticast: (first & 1) !== 0,
      isLocallyAdministered: (first & 2) !== 0,
      full: hex.length === 12,
    };
  };

  const refresh = async (fetchImpl: typeof fetch = fetch): Promise<void> => {
    try {
      // 1. The cached download, when it is a valid table.
      let cacheInstalled = false;
      const cached = readStorage(OUI_DB_KEY);
      if (cached !== null) {
        try {
          const parsed: unknown = JSON.parse(cached);
          if (isVendorTable(parsed)) {
            install(parsed);
            cacheInstalled = true;
          }
        } catch {
          // an unparsable cache installs nothing
        }
      }
      const storedStamp = readStorage(OUI_UPDATED_KEY);

      // 2. The manifest says whether a newer table exists.
      const manifestResponse = await fetchImpl(`${baseUrl}/manifest.json`, { cache: "no-store" });
      if (!manifestResponse.ok) return;
      const manifest: unknown = await manifestResponse.json();
      if (typeof manifest !== "object" || manifest === null || Array.isArray(manifest)) {
        throw new Error("manifest is not an object");
      }
      const { updated, files } = manifest as { updated?: unknown; files?: unknown };
      const stamp = typeof updated === "string" ? updated : "";
      if (cacheInstalled && stamp !== "" && stamp === storedStamp) return;
      if (!Array.isArray(files) || !files.some((f) => typeof f === "object" && f !== null && f.name === OUI_FILE)) {
        return;
      }

      // 3. The table itself, gzip-compressed JSON.
      const tableResponse = await fetchImpl(`${baseUrl}/${OUI_FILE}`, { cache: "no-store" });
      if (!tableResponse.ok || !tableResponse.body) return;
      const text = await gunzipText(tableResponse.body);
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        return;
      }
      if (!isVendorTable(parsed)) return;
      install(parsed);

      const stored = writeStorage(OUI_DB_KEY, text) && (stamp === "" || writeStorage(OUI_UPDATED_KEY, stamp));
      if (!stored) console.warn("OUI database loaded but could not be cached (storage full?).");
    } catch (err) {
      console.warn("OUI database refresh skipped:", err);
    }
  };

  return {
    lookupVendor,
    parseMac,
    subscribe(callback) {
      subscribers.add(callback);
      return () => void subscribers.delete(callback);
    },
    get version() {
      return version;
    },
    get count() {
      return Object.keys(table).length;
    },
    refresh,
  };
}

/** The interface's one vendor database. */
export const vendorDatabase = createVendorDatabase();

export const lookupVendor = (oui: string) => vendorDatabase.lookupVendor(oui);
export const parseMac = (text: string) => vendorDatabase.parseMac(text);
export const refreshVendorDatabase = () => vendorDatabase.refresh();

/** The database's version; a component re-renders (and recomputes its lookups) when it changes. */
export function useVendorVersion(): number {
  return useSyncExternalStore(
    (cb) => vendorDatabase.subscribe(cb),
    () => vendorDatabase.version,
  );
}
