import { Fragment } from "react";

// Where a long value may wrap: after these separators, and before an opening bracket.
const AFTER = new Set(["/", ":", ".", ",", "_", "@", "=", ";", "|"]);

/** The value cut into pieces after which a line may break (the pieces joined give the value back). */
export function breakPieces(text: string): string[] {
  const pieces: string[] = [];
  let current = "";
  for (const ch of text) {
    if (ch === "(" && current !== "") {
      pieces.push(current);
      current = "";
    }
    current += ch;
    if (AFTER.has(ch)) {
      pieces.push(current);
      current = "";
    }
  }
  if (current !== "") pieces.push(current);
  return pieces;
}

/**
 * A value such as an interface name, an address or a software banner, which may wrap at its
 * separators as well as at spaces; inside a run of letters and digits it breaks only when that
 * run alone is wider than the line (the caller's `break-words`). Copying gives the value unchanged.
 */
export function Breakable({ text }: { text: string }) {
  const pieces = breakPieces(text);
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {piece}
        </Fragment>
      ))}
    </>
  );
}
