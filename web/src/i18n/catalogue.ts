/**
 * The text catalogue: one JSON file per language and section (locales/<lang>/<section>.json),
 * each holding that section's keys; the section name is the file name.
 *
 * English is the fallback of every text and is part of the main script. Each other language is a
 * chunk of its own, loaded when it is chosen, so the first paint never waits for six languages
 * nobody reads.
 */
export type Catalogue = { [key: string]: string | Catalogue };

const englishFiles = import.meta.glob<Catalogue>("../locales/en/*.json", { eager: true, import: "default" });
const otherFiles = import.meta.glob<Catalogue>(["../locales/*/*.json", "!../locales/en/*.json"], {
  import: "default",
});

const FILE = /locales\/([^/]+)\/([^/]+)\.json$/;

/** The sections of one language, from its files. */
function assemble(files: [string, Catalogue][]): Catalogue {
  const catalogue: Catalogue = {};
  for (const [path, content] of files) {
    const match = FILE.exec(path);
    if (match) catalogue[match[2]] = content;
  }
  return catalogue;
}

export const ENGLISH: Catalogue = assemble(Object.entries(englishFiles));

/** Every language the catalogue holds. */
export const CATALOGUE_LANGUAGES: string[] = [
  ...new Set([...Object.keys(englishFiles), ...Object.keys(otherFiles)].map((p) => FILE.exec(p)?.[1] ?? "")),
].filter(Boolean);

/** One language's catalogue; nothing for a language the catalogue does not hold. */
export async function loadCatalogue(lang: string): Promise<Catalogue | undefined> {
  if (lang === "en") return ENGLISH;
  const files = Object.entries(otherFiles).filter(([path]) => FILE.exec(path)?.[1] === lang);
  if (files.length === 0) return undefined;
  return assemble(await Promise.all(files.map(async ([path, load]) => [path, await load()] as [string, Catalogue])));
}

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
