/** A count with the English noun that agrees with it, for the texts that stay in English. */
export function countOf(count: number, one: string, other: string): string {
  return `${count} ${count === 1 ? one : other}`;
}
