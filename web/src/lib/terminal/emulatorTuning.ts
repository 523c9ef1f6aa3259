/**
 * Cuts what the emulator (xterm 6.0) allocates for every line that scrolls, which a long print
 * turns into gigabytes of short-lived objects and a heap that grows by hundreds of megabytes
 * before the collector catches up. Only the work is changed, never what is shown:
 *
 *  - a line taken back from the full scroll-back is overwritten in place when neither it nor the
 *    blank line copied into it holds combined characters or extended attributes (the emulator
 *    would give it two new empty maps each time);
 *  - the scroll bar follows the buffer once per drawn frame instead of once per line (it built
 *    new scroll states and events for each line).
 *
 * Both reach into the emulator's internals; where they are not shaped as expected (another
 * version, a stand-in in tests) nothing is changed.
 */

interface LineInternals {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: object;
  _extendedAttrs: object;
  copyFrom(line: LineInternals): void;
}

interface CoreInternals {
  buffer?: { lines?: { length: number; get(i: number): unknown } };
  _viewport?: { _sync?: (this: unknown, ydisp?: number) => void };
  _renderService?: { addRefreshCallback?(callback: () => void): number };
}

const tunedLines = new WeakSet<object>();

function isEmpty(map: object): boolean {
  for (const _ in map) return false;
  return true;
}

function isLine(value: unknown): value is LineInternals {
  const line = value as Partial<LineInternals> | null;
  return (
    typeof line === "object" &&
    line !== null &&
    typeof line.copyFrom === "function" &&
    line._data instanceof Uint32Array &&
    typeof line._combined === "object" &&
    typeof line._extendedAttrs === "object"
  );
}

function reuseRecycledLines(core: CoreInternals): boolean {
  const lines = core.buffer?.lines;
  const first = lines && lines.length > 0 ? lines.get(0) : undefined;
  if (!isLine(first)) return false;
  const proto = Object.getPrototypeOf(first) as LineInternals;
  if (tunedLines.has(proto)) return true;
  const copyFrom = proto.copyFrom;
  proto.copyFrom = function (this: LineInternals, line: LineInternals) {
    if (
      this.length === line.length &&
      isEmpty(this._combined) &&
      isEmpty(this._extendedAttrs) &&
      isEmpty(line._combined) &&
      isEmpty(line._extendedAttrs)
    ) {
      this._data.set(line._data);
      this.isWrapped = line.isWrapped;
      return;
    }
    copyFrom.call(this, line);
  };
  tunedLines.add(proto);
  return true;
}

function syncScrollBarPerFrame(core: CoreInternals): boolean {
  const viewport = core._viewport;
  const render = core._renderService;
  const sync = viewport?._sync;
  if (!viewport || typeof sync !== "function" || typeof render?.addRefreshCallback !== "function") return false;
  let queued = false;
  // The buffer's scroll event calls it without an argument; every other caller passes a
  // position and is served at once.
  viewport._sync = function (this: unknown, ...ydisp: [number?]) {
    if (ydisp.length > 0) {
      sync.call(viewport, ydisp[0]);
      return;
    }
    if (queued) return;
    queued = true;
    render.addRefreshCallback!(() => {
      queued = false;
      sync.call(viewport);
    });
  };
  return true;
}

/**
 * Applies both to `term` (after `open`, which makes its scroll bar). Answers which of them took,
 * for the tests.
 */
export function tuneEmulator(term: unknown): { lines: boolean; scrollBar: boolean } {
  const core = (term as { _core?: CoreInternals } | null)?._core;
  if (!core) return { lines: false, scrollBar: false };
  return { lines: reuseRecycledLines(core), scrollBar: syncScrollBarPerFrame(core) };
}
