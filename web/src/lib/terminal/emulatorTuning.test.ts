import { Terminal } from "@xterm/xterm";
import { beforeAll, describe, expect, it } from "vitest";
import { tuneEmulator } from "./emulatorTuning";

interface LineState {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, object | undefined>;
}
type Lines = { length: number; get(i: number): LineState };
const linesOf = (term: Terminal) => (term as unknown as { _core: { buffer: { lines: Lines } } })._core.buffer.lines;

/** Everything a buffer line holds, to compare lines of two terminals. */
function stateOf(line: LineState) {
  return {
    length: line.length,
    isWrapped: line.isWrapped,
    data: Array.from(line._data),
    combined: { ...line._combined },
    extended: JSON.stringify(line._extendedAttrs),
  };
}

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

// In jsdom the emulator only needs a media query to open.
beforeAll(() => {
  window.matchMedia ??= (() => ({
    matches: false,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
});

describe("recycled scroll-back lines", () => {
  // Lines that give a buffer line maps of its own, and plain ones around them, so that lines with
  // maps are recycled into plain lines and the other way round.
  const KINDS: [string, (i: number) => string][] = [
    ["plain", (i) => `line ${i} ${"x".repeat(i % 30)}`],
    ["combining accents", (i) => `cafe\u0301 ${i} n\u0303`],
    ["wide characters", (i) => `宽字符 ${i}`],
    ["curly underline in a colour", (i) => `\x1b[4:3m\x1b[58;5;196munder ${i}\x1b[0m plain`],
    ["hyperlink", (i) => `\x1b]8;;https://example.invalid/${i}\x07link ${i}\x1b]8;;\x07 after`],
    ["blank on a coloured background", () => `\x1b[44m\x1b[K\x1b[0m`],
    ["wrapped", (i) => `${"w".repeat(70)}${i}`],
  ];
  const text = Array.from({ length: 600 }, (_, i) => KINDS[(i * 5 + (i >> 3)) % KINDS.length][1](i)).join("\r\n");

  it("hold what a scroll-back that never recycles holds, for every kind of line", async () => {
    const small = new Terminal({ cols: 64, rows: 10, scrollback: 37, allowProposedApi: true });
    small.open(document.body.appendChild(document.createElement("div")));
    expect(tuneEmulator(small)).toEqual({ lines: true, scrollBar: true });
    const reference = new Terminal({ cols: 64, rows: 10, scrollback: 100_000, allowProposedApi: true });

    await write(small, text);
    await write(reference, text);

    const got = linesOf(small);
    const want = linesOf(reference);
    expect(got.length).toBe(47);
    const offset = want.length - got.length;
    for (let i = 0; i < got.length; i++) expect(stateOf(got.get(i)), `line ${i}`).toEqual(stateOf(want.get(offset + i)));
    // Every kind made it into the compared window.
    const shown = Array.from({ length: got.length }, (_, i) => small.buffer.active.getLine(i)!.translateToString(true));
    expect(shown.join("\n")).toMatch(/cafe\u0301/);
    expect(shown.join("\n")).toMatch(/宽字符/);
    expect(shown.join("\n")).toMatch(/under \d+ plain/);
    expect(shown.join("\n")).toMatch(/link \d+ after/);
    small.dispose();
    reference.dispose();
  });
});

describe("the scroll bar", () => {
  /** An emulator's insides as far as the scroll bar goes, with frames run by hand. */
  function standIn() {
    const calls: (number | undefined)[][] = [];
    let frame: (() => void)[] = [];
    const core = {
      _viewport: {
        _sync(...args: (number | undefined)[]) {
          calls.push(args);
        },
      },
      _renderService: {
        addRefreshCallback(callback: () => void) {
          frame.push(callback);
          return 1;
        },
      },
    };
    const runFrame = () => {
      const due = frame;
      frame = [];
      for (const f of due) f();
    };
    return { term: { _core: core }, core, calls, runFrame };
  }

  it("follows many scrolled lines once per frame, after the last of them", () => {
    const { term, core, calls, runFrame } = standIn();
    expect(tuneEmulator(term).scrollBar).toBe(true);
    for (let i = 0; i < 1000; i++) core._viewport._sync();
    expect(calls).toEqual([]);
    runFrame();
    expect(calls).toEqual([[]]);
    // The next burst is followed in its own frame: the final position is never left out.
    core._viewport._sync();
    runFrame();
    runFrame();
    expect(calls).toEqual([[], []]);
  });

  it("moves at once when given a position", () => {
    const { term, core, calls, runFrame } = standIn();
    tuneEmulator(term);
    core._viewport._sync(12);
    core._viewport._sync(undefined);
    expect(calls).toEqual([[12], [undefined]]);
    runFrame();
    expect(calls).toEqual([[12], [undefined]]);
  });

  it("leaves emulators of another shape alone", () => {
    const table: [string, unknown][] = [
      ["nothing", undefined],
      ["a stand-in without insides", { write() {} }],
      ["insides without a scroll bar", { _core: { _renderService: { addRefreshCallback() {} } } }],
      ["a buffer of something else", { _core: { buffer: { lines: { length: 1, get: () => ({ copyFrom: 1 }) } } } }],
    ];
    for (const [name, term] of table) expect(tuneEmulator(term), name).toEqual({ lines: false, scrollBar: false });
  });
});
