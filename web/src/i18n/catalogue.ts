/**
 * The text catalogue: one JSON file per language and section (locales/<lang>/<section>.json),
 * each holding that section's keys; the section name is the file name.
 */
export type Catalogue = { [key: string]: string | Catalogue };

const files = import.meta.glob<Catalogue>("../locales/*/*.json", { eager: true, import: "default" });

function build(): Record<string, Catalogue> {
  const byLanguage: Record<string, Catalogue> = {};
  for (const [path, content] of Object.entries(files)) {
    const match = /locales\/([^/]+)\/([^/]+)\.json$/.exec(path);
    if (!match) continue;
    const [, lang, section] = match;
    (byLanguage[lang] ??= {})[section] = content;
  }
  return byLanguage;
}

export const CATALOGUES: Record<string, Catalogue> = build();

/** Every dotted key of a catalogue with its text. */
export function flatten(catalogue: Catalogue, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(catalogue)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string") out.set(path, value);
    else for (const [k, v] of flatten(value, path)) out.set(k, v);
  }
  return out;
}
