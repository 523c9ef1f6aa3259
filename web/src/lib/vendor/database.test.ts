import { afterEach, describe, expect, it, vi } from "vitest";
import { BUILTIN_VENDOR_COUNT, createVendorDatabase, isVendorTable, OUI_DB_KEY, OUI_UPDATED_KEY } from "./database";

async function gzip(text: string): Promise<ArrayBuffer> {
  const stream = new Response(text).body!.pipeThrough(new CompressionStream("gzip"));
  return new Response(stream).arrayBuffer();
}

const BASE = "https://static.test/vorlinde/db";
const DOWNLOADED = { "001AA1": "Cisco Systems, Inc", AABBCC: "Example Vendor" };

type Route = () => Response | Promise<Response>;
function fakeFetch(routes: Record<string, Route>) {
  const seen: Array<{ url: string; cache?: RequestCache }> = [];
  const fn = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const u = String(url);
    seen.push({ url: u, cache: init?.cache });
    const route = routes[u.slice(BASE.length)];
    if (!route) throw new TypeError("Failed to fetch");
    return route();
  });
  return { fetch: fn as unknown as typeof fetch, seen };
}

const manifest = (updated: string, names = ["oui.json.gz"]) => () =>
  new Response(JSON.stringify({ updated, files: names.map((name) => ({ name })) }));
const table = (json: string) => async () => new Response(await gzip(json));

afterEach(() => vi.restoreAllMocks());

describe("parseMac", () => {
  const db = createVendorDatabase(BASE);
  it.each([
    ["00-1a-a1-2b-3c-4d", { normalized: "00:1A:A1:2B:3C:4D", oui: "001AA1", vendor: "Cisco Systems", isMulticast: false, isLocallyAdministered: false, full: true }],
    ["001aa1", { normalized: "00:1A:A1", oui: "001AA1", vendor: "Cisco Systems", isMulticast: false, isLocallyAdministered: false, full: false }],
    ["01:00:5E:00:00:FB", { normalized: "01:00:5E:00:00:FB", oui: "01005E", vendor: null, isMulticast: true, isLocallyAdministered: false, full: true }],
    ["02:42:AC:11:00:02", { normalized: "02:42:AC:11:00:02", oui: "0242AC", vendor: null, isMulticast: false, isLocallyAdministered: true, full: true }],
    ["5254.0012.3456", { normalized: "52:54:00:12:34:56", oui: "525400", vendor: "QEMU/KVM", isMulticast: false, isLocallyAdministered: true, full: true }],
  ])("%s", (text, expected) => {
    expect(db.parseMac(text)).toEqual(expected);
  });

  it.each(["001aa12b3", "", "zz:zz:zz", "00:1a:a1:2b:3c:4d:5e"])("%j gives null", (text) => {
    expect(db.parseMac(text)).toBeNull();
  });

  it("starts from the built-in table of 116 keys", () => {
    expect(BUILTIN_VENDOR_COUNT).toBe(116);
    expect(db.count).toBe(116);
    expect(db.lookupVendor("b827eb")).toBe("Raspberry Pi");
    expect(db.lookupVendor("constructor")).toBeNull();
  });
});

describe("isVendorTable", () => {
  it.each([
    [{ A: "x" }, true],
    [{}, false],
    [[], false],
    [["x"], false],
    [null, false],
    [{ A: 1 }, false],
    ["text", false],
  ])("%j: %s", (value, ok) => expect(isVendorTable(value)).toBe(ok));
});

describe("refreshVendorDatabase", () => {
  it("downloads, installs, caches and notifies when nothing is cached", async () => {
    const db = createVendorDatabase(BASE);
    const notified = vi.fn();
    db.subscribe(notified);
    const f = fakeFetch({ "/manifest.json": manifest("2024-06"), "/oui.json.gz": table(JSON.stringify(DOWNLOADED)) });
    await db.refresh(f.fetch);
    expect(db.lookupVendor("aabbcc")).toBe("Example Vendor");
    expect(db.lookupVendor("B827EB")).toBeNull(); // replaced whole, not merged
    expect(db.count).toBe(2);
    expect(db.version).toBe(1);
    expect(notified).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(OUI_DB_KEY)!)).toEqual(DOWNLOADED);
    expect(localStorage.getItem(OUI_UPDATED_KEY)).toBe("2024-06");
    expect(f.seen).toEqual([
      { url: `${BASE}/manifest.json`, cache: "no-store" },
      { url: `${BASE}/oui.json.gz`, cache: "no-store" },
    ]);
  });

  it("installs the cache and downloads nothing when the stamp is current", async () => {
    localStorage.setItem(OUI_DB_KEY, JSON.stringify({ "112233": "Cached Co" }));
    localStorage.setItem(OUI_UPDATED_KEY, "2024-06");
    const db = createVendorDatabase(BASE);
    const f = fakeFetch({ "/manifest.json": manifest("2024-06") });
    await db.refresh(f.fetch);
    expect(db.lookupVendor("112233")).toBe("Cached Co");
    expect(f.seen.map((s) => s.url)).toEqual([`${BASE}/manifest.json`]);
  });

  it.each<[string, Record<string, Route>, string | null]>([
    ["no network", {}, "warn"],
    ["manifest error status", { "/manifest.json": () => new Response("x", { status: 503 }) }, null],
    ["manifest not JSON", { "/manifest.json": () => new Response("<html>") }, "warn"],
    ["manifest is an array", { "/manifest.json": () => new Response("[]") }, "warn"],
    ["manifest without oui.json.gz", { "/manifest.json": manifest("2024-07", ["other.gz"]) }, null],
    ["table decompresses to an array", { "/manifest.json": manifest("2024-07"), "/oui.json.gz": table("[1,2]") }, null],
    ["table with a non-text value", { "/manifest.json": manifest("2024-07"), "/oui.json.gz": table('{"A":1}') }, null],
    ["table download fails", { "/manifest.json": manifest("2024-07"), "/oui.json.gz": () => new Response("", { status: 404 }) }, null],
    ["table is not gzip", { "/manifest.json": manifest("2024-07"), "/oui.json.gz": () => new Response("{\"AABBCC\":\"Plain\"}") }, "warn"],
    ["table gzip cut short", { "/manifest.json": manifest("2024-07"), "/oui.json.gz": async () => new Response((await gzip(JSON.stringify(DOWNLOADED))).slice(0, 20)) }, "warn"],
  ])("%s: the cached table stays in use", async (_, routes, warning) => {
    localStorage.setItem(OUI_DB_KEY, JSON.stringify({ "112233": "Cached Co" }));
    localStorage.setItem(OUI_UPDATED_KEY, "2024-06");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const db = createVendorDatabase(BASE);
    await db.refresh(fakeFetch(routes).fetch);
    expect(db.lookupVendor("112233")).toBe("Cached Co");
    expect(db.version).toBe(1);
    expect(localStorage.getItem(OUI_UPDATED_KEY)).toBe("2024-06");
    if (warning) expect(warn.mock.calls[0][0]).toBe("OUI database refresh skipped:");
    else expect(warn).not.toHaveBeenCalled();
  });

  it("an invalid cache is ignored and the download replaces the built-in table", async () => {
    localStorage.setItem(OUI_DB_KEY, "[]");
    localStorage.setItem(OUI_UPDATED_KEY, "2024-06");
    const db = createVendorDatabase(BASE);
    await db.refresh(fakeFetch({ "/manifest.json": manifest("2024-06"), "/oui.json.gz": table(JSON.stringify(DOWNLOADED)) }).fetch);
    expect(db.lookupVendor("AABBCC")).toBe("Example Vendor");
  });

  it("storage full: the new table is used for this run and a warning is written", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const db = createVendorDatabase(BASE);
    await db.refresh(fakeFetch({ "/manifest.json": manifest("2024-06"), "/oui.json.gz": table(JSON.stringify(DOWNLOADED)) }).fetch);
    expect(db.lookupVendor("AABBCC")).toBe("Example Vendor");
    expect(warn).toHaveBeenCalledWith("OUI database loaded but could not be cached (storage full?).");
  });
});
