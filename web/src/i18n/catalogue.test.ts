import { describe, expect, it } from "vitest";
import i18n, { switchLanguage } from "./index";
import { CATALOGUE_LANGUAGES, ENGLISH, flatten, loadCatalogue, type Catalogue } from "./catalogue";
import { LANGUAGES } from "./languages";

// Every language as the interface loads it when chosen.
const CATALOGUES: Record<string, Catalogue> = Object.fromEntries(
  await Promise.all(CATALOGUE_LANGUAGES.map(async (code) => [code, (await loadCatalogue(code)) ?? {}] as const)),
);
const flat = Object.fromEntries(LANGUAGES.map((l) => [l.code, flatten(CATALOGUES[l.code] ?? {})]));
const english = flat.en;
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1]).sort();

const sources = import.meta.glob<string>(["/src/**/*.{ts,tsx}", "!/src/**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

const sections = new Set(Object.keys(ENGLISH));

/**
 * Keys passed literally to the lookup function (t("a.b") or t('a.b', ...)), and keys kept in
 * tables for a later lookup: any literal of three or more dotted parts that starts with a section.
 */
function keysUsedInCode(): Map<string, string> {
  const used = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/\bt\(\s*["'`]([A-Za-z0-9_.-]+)["'`]/g)) used.set(m[1], file);
    for (const m of text.matchAll(/["'`]([A-Za-z]\w*)((?:\.\w+){2,})["'`]/g)) {
      if (sections.has(m[1])) used.set(m[1] + m[2], file);
    }
  }
  return used;
}

describe("translation catalogue", () => {
  it("has the seven languages, each with English's sections", () => {
    expect(Object.keys(CATALOGUES).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
    for (const { code } of LANGUAGES) expect(Object.keys(CATALOGUES[code]).sort()).toEqual(Object.keys(CATALOGUES.en).sort());
  });

  it.each(LANGUAGES.filter((l) => l.code !== "en").map((l) => [l.code]))("%s has exactly English's keys", (code) => {
    const keys = [...flat[code].keys()].sort();
    expect(keys).toEqual([...english.keys()].sort());
  });

  it.each(LANGUAGES.map((l) => [l.code]))("%s: placeholders match English and no text is empty", (code) => {
    for (const [key, text] of flat[code]) {
      expect(text.trim(), `${code}:${key} is empty`).not.toBe("");
      const en = english.get(key);
      if (en !== undefined) expect(placeholders(text), `${code}:${key}`).toEqual(placeholders(en));
    }
  });

  it.each(LANGUAGES.map((l) => [l.code]))("%s: plural pairs are complete", (code) => {
    const keys = new Set(flat[code].keys());
    for (const key of keys) {
      const m = /^(.*)_(one|other)$/.exec(key);
      if (!m) continue;
      expect(keys.has(`${m[1]}_one`) && keys.has(`${m[1]}_other`), `${code}:${m[1]}`).toBe(true);
    }
  });

  it("has an English text for every key used in the code", () => {
    const used = keysUsedInCode();
    expect(used.size).toBeGreaterThan(20);
    const missing = [...used].filter(([key]) => !english.has(key) && !english.has(`${key}_other`)).map(([key, file]) => `${key} (${file})`);
    expect(missing).toEqual([]);
  });

  it("falls back to English and shows unknown keys as their path", async () => {
    await i18n.changeLanguage("pt");
    expect(i18n.t("copyButton.title")).toBe("Copy");
    expect(i18n.t("no.such.key")).toBe("no.such.key");
    await switchLanguage("de");
    expect(i18n.t("copyButton.title")).toBe("Kopieren");
    await i18n.changeLanguage("en");
  });
});
