/** CSV text: every cell quoted, cells joined by ",", rows by CR LF, no final line break. */

export type CsvValue = string | number | boolean | null | undefined;

/** Texts starting like a spreadsheet formula get a leading apostrophe so they stay text. */
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(value: CsvValue): string {
  let text = value === null || value === undefined ? "" : String(value);
  if (FORMULA_START.test(text)) text = "'" + text;
  return `"${text.replace(/"/g, '""')}"`;
}

export function toCsv(header: readonly CsvValue[], rows: ReadonlyArray<readonly CsvValue[]>): string {
  return [header, ...rows].map((row) => row.map(csvCell).join(",")).join("\r\n");
}
