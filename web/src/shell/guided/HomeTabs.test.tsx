import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import "../../i18n";
import { installFakeIpc } from "../../test/fakeIpc";
import { useModeStore, type Mode } from "../../stores/modeStore";
import { HomeTabs } from "./HomeTabs";

beforeEach(() => useModeStore.setState({ mode: "guided" }));

describe("home tabs", () => {
  it.each<[Mode, string[]]>([
    ["pro", ["Guided Health Check"]],
    ["guided", ["Guided Health Check", "Speed Test", "Video Check", "Ping"]],
  ])("in %s mode shows %j", (mode, tabs) => {
    useModeStore.setState({ mode });
    render(<HomeTabs check={<p>health check here</p>} />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(tabs);
    expect(screen.getByText("health check here")).toBeTruthy();
  });

  it.each([
    ["Speed Test", "Measures download and upload throughput"],
    ["Video Check", "Video Check"],
  ])("the %s tab shows its page at once, with no loading step", (tab, text) => {
    render(<HomeTabs check={<p>check</p>} />);
    fireEvent.click(screen.getByRole("tab", { name: tab }));
    const panel = screen.getAllByRole("tabpanel").find((p) => !p.hidden)!;
    expect(panel.textContent).toContain(text);
  });

  it("a continuous ping goes on while another tab is shown", async () => {
    const ipc = installFakeIpc({ start_ping: () => null, stop_ping: () => null });
    render(<HomeTabs check={<p>check</p>} />);
    fireEvent.click(screen.getByRole("tab", { name: "Ping" }));
    fireEvent.click(screen.getByRole("button", { name: "Start Ping" }));
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "start_ping")).toBe(true));
    act(() => ipc.emit("ping://data", "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms"));
    fireEvent.click(screen.getByRole("tab", { name: "Speed Test" }));
    act(() => ipc.emit("ping://data", "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.04 ms"));
    fireEvent.click(screen.getByRole("tab", { name: "Ping" }));
    expect(screen.getByText(/icmp_seq=1/)).toBeTruthy();
    expect(screen.getByText(/icmp_seq=2/)).toBeTruthy();
    expect(ipc.calls.some((c) => c.cmd === "stop_ping")).toBe(false);
  });
});
