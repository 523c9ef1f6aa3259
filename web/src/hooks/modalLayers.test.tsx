import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import "../i18n";
import { BeamModal } from "../components/beam/BeamModal";
import { WorkerPanelLayer, useWorkerPanel, type WorkerPanelProps } from "../shell/workerPanel";
import { Dialog } from "../pages/terminal/Dialog";
import { installFakeIpc } from "../test/fakeIpc";

/** A worker panel with a few controls of its own, standing in for the real one's steps. */
function PanelWithControls({ onClose }: WorkerPanelProps) {
  return (
    <div>
      <textarea aria-label="link" />
      <button type="button">Continue</button>
      <button type="button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}

/** The page behind: a button that opens the layer, and the layer while it is open. */
function OpenedFrom({ layer }: { layer: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      {open && layer(() => setOpen(false))}
    </>
  );
}

const LAYERS: [string, () => ReactNode][] = [
  [
    "the sharing dialog",
    () => <OpenedFrom layer={(close) => <BeamModal type="connections" payload="[]" onClose={close} onImport={() => {}} />} />,
  ],
  [
    "the remote-check worker panel",
    () => (
      <>
        <button type="button" onClick={() => useWorkerPanel.getState().openWorkerPanel()}>
          opener
        </button>
        <WorkerPanelLayer panel={PanelWithControls} />
      </>
    ),
  ],
  [
    "the terminal page's dialog",
    () => (
      <OpenedFrom
        layer={(close) => (
          <Dialog title="Edit" onClose={close} closeTitle="Close">
            <input aria-label="name" />
          </Dialog>
        )}
      />
    ),
  ],
];

beforeEach(() => {
  installFakeIpc({ beam_listen_nearby: () => null, beam_stop_listening: () => null, beam_stop_share: () => null });
});
afterEach(() => useWorkerPanel.getState().closeWorkerPanel());

const press = (key: string, shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });

describe.each(LAYERS)("%s from the keyboard", (_name, page) => {
  it("takes the focus, keeps it inside through Tab and Shift+Tab, closes on Escape and gives the focus back", () => {
    render(<>{page()}</>);
    const opener = screen.getByRole("button", { name: "opener" });
    opener.focus();
    fireEvent.click(opener);

    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    const stops = new Set<Element | null>();
    for (let i = 0; i < 40; i++) {
      press("Tab", i % 3 === 2);
      expect(dialog.contains(document.activeElement)).toBe(true);
      stops.add(document.activeElement);
    }
    expect(stops.size).toBeGreaterThan(1);

    press("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("keeps the keyboard after a click on its text: Tab goes to a control inside and Escape closes", () => {
    render(<>{page()}</>);
    const opener = screen.getByRole("button", { name: "opener" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    const text = dialog.querySelector("h2, p, div:not(:has(*))") ?? dialog;
    clickLikeTheWindow(text);
    expect(dialog.contains(document.activeElement)).toBe(true);
    press("Tab");
    expect(dialog.contains(document.activeElement) && document.activeElement !== dialog).toBe(true);
    clickLikeTheWindow(text);
    press("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

/**
 * What the web view does with a mouse press: the nearest focusable element at or above the point
 * takes the focus, and with none, the focus leaves for the page's body.
 */
function clickLikeTheWindow(el: Element) {
  const target = el.closest<HTMLElement>("[tabindex], button, input, select, textarea, a[href]");
  if (target) target.focus();
  else (document.activeElement as HTMLElement | null)?.blur();
  fireEvent.mouseDown(el);
  fireEvent.mouseUp(el);
}
