import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc } from "../../test/fakeIpc";
import { ReportKeyTiles } from "../report/ReportFrame";
import { Breakable, breakPieces } from "./breakable";
import { Button } from "./button";
import { COPIED_MS, CopyButton } from "./copy-button";
import { DesktopOnlyGate } from "./gate";
import { Tab, TabList, TabPanel, Tabs } from "./tabs";

afterEach(() => vi.useRealTimers());

function Counter() {
  const [n, setN] = useState(0);
  return <button onClick={() => setN(n + 1)}>count {n}</button>;
}

function FourTabs(props: { value?: string; onValueChange?: (v: string) => void }) {
  return (
    <Tabs defaultValue="check" {...props}>
      <TabList>
        {["check", "speed", "video", "ping"].map((v) => (
          <Tab key={v} value={v}>
            {v}
          </Tab>
        ))}
      </TabList>
      <TabPanel value="check">check panel</TabPanel>
      <TabPanel value="speed">speed panel</TabPanel>
      <TabPanel value="video">video panel</TabPanel>
      <TabPanel value="ping">
        <Counter />
      </TabPanel>
    </Tabs>
  );
}

const selected = () => screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")?.textContent;

describe("Tabs", () => {
  it("mounts a panel on first selection and keeps it alive, hidden, with its state", () => {
    render(<FourTabs />);
    expect(screen.getAllByRole("tabpanel", { hidden: true })).toHaveLength(1);
    fireEvent.click(screen.getByRole("tab", { name: "ping" }));
    fireEvent.click(screen.getByText("count 0"));
    fireEvent.click(screen.getByRole("tab", { name: "check" }));
    const ping = screen.getByText("count 1", { selector: "button" }).closest("[role=tabpanel]") as HTMLElement;
    expect(ping.hidden).toBe(true);
    fireEvent.click(screen.getByRole("tab", { name: "ping" }));
    expect(screen.getByText("count 1")).toBeTruthy();
    expect(screen.getAllByRole("tab").filter((t) => t.tabIndex === 0)).toHaveLength(1);
  });

  // "none": the selection is "speed" but no tab has the focus, which counts as before the first.
  it.each([
    ["ping", "ArrowRight", "check"],
    ["check", "ArrowLeft", "ping"],
    ["speed", "End", "ping"],
    ["video", "Home", "check"],
    ["check", "ArrowRight", "speed"],
    ["none", "ArrowRight", "check"],
    ["none", "ArrowLeft", "ping"],
    ["none", "Enter", "speed"],
  ])("from %s, %s selects %s", (start, key, expected) => {
    render(<FourTabs />);
    const tab = screen.getByRole("tab", { name: start === "none" ? "speed" : start });
    fireEvent.click(tab);
    if (start !== "none") tab.focus();
    fireEvent.keyDown(screen.getByRole("tablist"), { key });
    expect(selected()).toBe(expected);
    if (start !== "none" || key !== "Enter") expect(document.activeElement?.textContent).toBe(expected);
  });

  it("a controlled set whose owner ignores changes keeps its value", () => {
    const onChange = vi.fn();
    render(<FourTabs value="speed" onValueChange={onChange} />);
    fireEvent.click(screen.getByRole("tab", { name: "video" }));
    expect(onChange).toHaveBeenCalledWith("video");
    expect(selected()).toBe("speed");
  });

  it("fails outside <Tabs>", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Tab value="x">x</Tab>)).toThrow("Tabs components must be used within <Tabs>");
  });
});

describe("Button", () => {
  it("loading disables it and shows the spinner first; a caller's height wins", () => {
    const click = vi.fn();
    const { rerender } = render(
      <Button loading onClick={click} className="h-14">
        Go
      </Button>,
    );
    const button = screen.getByRole("button");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.firstElementChild?.tagName.toLowerCase()).toBe("svg");
    expect(button.className).toContain("h-14");
    expect(button.className).not.toMatch(/\bh-10\b/);
    rerender(<Button onClick={click}>Go</Button>);
    fireEvent.click(screen.getByRole("button"));
    expect(click).toHaveBeenCalledTimes(1);
  });
});

describe("CopyButton", () => {
  it.each([
    ["accepts", true],
    ["refuses", false],
  ])("when the clipboard %s the write", async (_, ok) => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => (ok ? Promise.resolve() : Promise.reject(new Error("denied"))));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    render(<CopyButton value="10.0.0.1" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy to clipboard" })));
    expect(writeText).toHaveBeenCalledWith("10.0.0.1");
    expect(screen.queryByTestId("copied") !== null).toBe(ok);
    act(() => vi.advanceTimersByTime(COPIED_MS));
    expect(screen.queryByTestId("copy")).not.toBeNull();
  });
});

describe("DesktopOnlyGate", () => {
  it("in the preview shows the notice and never mounts its content", () => {
    const mounted = vi.fn();
    function Child() {
      mounted();
      return <p>tool</p>;
    }
    render(
      <DesktopOnlyGate>
        <Child />
      </DesktopOnlyGate>,
    );
    expect(screen.getByText("Available in the desktop app")).toBeTruthy();
    expect(mounted).not.toHaveBeenCalled();
  });

  it("inside the desktop app shows its content", () => {
    installFakeIpc();
    render(
      <DesktopOnlyGate>
        <p>tool</p>
      </DesktopOnlyGate>,
    );
    expect(screen.getByText("tool")).toBeTruthy();
  });
});

describe("report key tiles", () => {
  it.each([
    [2, "repeat(2, minmax(0, 1fr))"],
    [6, "repeat(4, minmax(0, 1fr))"],
  ])("%i tiles use %s", (n, columns) => {
    const tiles = Array.from({ length: n }, (_, i) => ({ label: `L${i}`, value: `v${i}` }));
    const { container } = render(<ReportKeyTiles tiles={tiles} />);
    const grid = container.querySelector("[data-report-tiles]") as HTMLElement;
    expect(grid.style.gridTemplateColumns).toBe(columns);
    expect(grid.children).toHaveLength(n);
  });
});

describe("Breakable", () => {
  it.each([
    ["GigabitEthernet1/0/24", ["GigabitEthernet1/", "0/", "24"]],
    ["2001:db8::17", ["2001:", "db8:", ":", "17"]],
    ["C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E4", ["C2960X Software ", "(C2960X-UNIVERSALK9-M),", " Version 15.", "2", "(7)E4"]],
    ["swp12", ["swp12"]],
    ["", []],
  ])("%j wraps only at its separators", (text, pieces) => {
    expect(breakPieces(text)).toEqual(pieces);
    const { container } = render(
      <span>
        <Breakable text={text} />
      </span>,
    );
    expect(container.textContent).toBe(text);
    expect(container.querySelectorAll("wbr")).toHaveLength(Math.max(0, pieces.length - 1));
  });
});
