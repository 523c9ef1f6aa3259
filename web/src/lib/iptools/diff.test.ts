import { describe, expect, it } from "vitest";
import { diffRows } from "./diff";

const show = (rows: ReturnType<typeof diffRows>) => rows.map((r) => `${r.type} ${r.oldNo ?? "-"} ${r.newNo ?? "-"} ${r.text}`);

describe("diffRows", () => {
  it.each([
    ["a\nb\n", "a\nc\n", false, ["ctx 1 1 a", "del 2 - b", "add - 2 c"]],
    ["a \n", "a\n", false, ["del 1 - a ", "add - 1 a"]],
    ["a \n", "a\n", true, ["ctx 1 1 a"]],
    ["", "", false, []],
    ["", "x\ny", false, ["add - 1 x", "add - 2 y"]],
    ["x\n\nz\n", "x\n\nz\nw\n", false, ["ctx 1 1 x", "ctx 2 2 ", "ctx 3 3 z", "add - 4 w"]],
    ["one\ntwo\nthree\n", "zero\none\nthree\n", false, ["add - 1 zero", "ctx 1 2 one", "del 2 - two", "ctx 3 3 three"]],
  ])("%j vs %j (ignore whitespace %s)", (a, b, ignore, rows) => expect(show(diffRows(a, b, ignore))).toEqual(rows));
});
