import { useEffect, useRef } from "react";
import { Terminal, type ITheme } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import { tuneEmulator } from "../../lib/terminal/emulatorTuning";
import { attachPaneView, sendInput, sendResize } from "../../lib/terminal/paneView";
import type { PaneKey } from "../../lib/terminal/types";

export const TERMINAL_THEME: ITheme = {
  background: "#0b1020",
  foreground: "#e5e7f0",
  cursor: "#9b87ff",
  cursorAccent: "#0b1020",
  selectionBackground: "#7458fd66",
  black: "#0b1020",
  red: "#ff6b6b",
  green: "#4ade80",
  yellow: "#fbbf24",
  blue: "#7458fd",
  magenta: "#c084fc",
  cyan: "#38bdf8",
  white: "#e5e7f0",
  brightBlack: "#5b6178",
  brightRed: "#ff8787",
  brightGreen: "#86efac",
  brightYellow: "#fde047",
  brightBlue: "#a78bfa",
  brightMagenta: "#d8b4fe",
  brightCyan: "#7dd3fc",
  brightWhite: "#ffffff",
};

const FIRST_FIT_MS = 60;

/** The emulator of one pane. Everything but drawing lives in `attachPaneView`. */
export function TerminalView({ paneId }: { paneId: PaneKey }) {
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = container.current!;
    const term = new Terminal({
      theme: TERMINAL_THEME,
      fontFamily: "'JetBrains Mono', ui-monospace, monospace",
      fontSize: 13,
      lineHeight: 1.2,
      cursorBlink: true,
      scrollback: 5000,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(el);
    tuneEmulator(term);
    const fitAndSend = () => {
      try {
        fit.fit();
      } catch {
        return; // not laid out yet
      }
      sendResize(paneId, term.cols, term.rows);
    };
    try {
      fit.fit();
    } catch {
      // measured again by the observer
    }
    term.focus();

    const input = term.onData((data) => sendInput(paneId, data));
    const observer = new ResizeObserver(fitAndSend);
    observer.observe(el);
    const firstFit = setTimeout(fitAndSend, FIRST_FIT_MS);
    const detach = attachPaneView(paneId, term);

    return () => {
      clearTimeout(firstFit);
      observer.disconnect();
      detach();
      input.dispose();
      term.dispose();
    };
  }, [paneId]);

  return <div ref={container} className="h-full w-full overflow-hidden p-2" style={{ background: TERMINAL_THEME.background }} />;
}
