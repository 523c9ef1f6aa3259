import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import "../../i18n";
import { REGION_STORAGE_KEY } from "../../lib/speed/comparison";
import { EMPTY_SPEED_RESULT, type SpeedResult } from "../../lib/speed/result";
import { useSpeedTestStore } from "../../stores/speedTestStore";
import { SpeedTest } from "./SpeedTest";

const initial = useSpeedTestStore.getInitialState();
const result = (r: Partial<SpeedResult>): SpeedResult => ({ ...EMPTY_SPEED_RESULT, ...r });

beforeEach(() => useSpeedTestStore.setState(initial, true));
afterEach(() => useSpeedTestStore.setState(initial, true));

describe("Speed Test page", () => {
  it("shows a finished test: rating, tiles, comparison on the server's country, server line", () => {
    useSpeedTestStore.setState({
      phase: "done",
      result: result({ downMbps: 80, upMbps: 1.5, latencyMs: 12.46, retransPct: 0.5, server: "Berlin, DE", serverCountry: "DE" }),
    });
    render(<SpeedTest />);
    const rating = screen.getByTestId("speed-rating");
    expect(rating.dataset.tone).toBe("bad");
    expect(within(rating).getByText("Good down · weak up")).toBeTruthy();
    expect(screen.getByText("12.5 ms")).toBeTruthy();
    expect(screen.getByText("0.50 %")).toBeTruthy();
    expect(screen.getByText("80.0 Mbps")).toBeTruthy();
    expect((screen.getByLabelText("Region to compare with") as HTMLSelectElement).value).toBe("DE");
    expect(screen.getByText("median 49.7 Mbps")).toBeTruthy();
    expect(screen.getByText("1.6× median")).toBeTruthy();
    expect(screen.getByText("8% of median").className).toContain("text-warning");
    expect(screen.getByText(/last 7 days · updated Jun 9, 2026/)).toBeTruthy();
    expect(screen.getByText(/Server: Berlin, DE\.$/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Test again" })).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Region to compare with"), { target: { value: "GLOBAL" } });
    expect(localStorage.getItem(REGION_STORAGE_KEY)).toBe("GLOBAL");
    expect(screen.getByText("median 43 Mbps")).toBeTruthy();
  });

  it("with only an upload figure has no rating but still compares", () => {
    useSpeedTestStore.setState({ phase: "done", result: result({ upMbps: 35 }) });
    render(<SpeedTest />);
    expect(screen.queryByTestId("speed-rating")).toBeNull();
    expect(screen.getByText("median 31.2 Mbps")).toBeTruthy(); // the language region (en-US)
    expect(within(screen.getByTestId("gauge-Download")).getByText("—")).toBeTruthy();
  });

  it("while measuring shows the live figure of the running direction only, and cancels", () => {
    useSpeedTestStore.setState({ phase: "download", liveDown: 123.4, liveUp: 9, result: result({ server: "Paris, FR" }) });
    render(<SpeedTest />);
    expect(screen.getByText("Measuring download…")).toBeTruthy();
    const down = screen.getByTestId("gauge-Download");
    expect(down.dataset.active).toBe("true");
    expect(within(down).getByText("123")).toBeTruthy();
    expect(within(screen.getByTestId("gauge-Upload")).getByText("0.0")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(useSpeedTestStore.getState()).toMatchObject({ phase: "idle", liveDown: 0 });
    expect(screen.getByRole("button", { name: "Start test" })).toBeTruthy();
  });

  it("shows an error in a warning box, as text", () => {
    useSpeedTestStore.setState({ phase: "done", error: "<b>locate</b> failed", result: result({ downMbps: 10 }) });
    render(<SpeedTest />);
    expect(within(screen.getByRole("alert")).getByText("<b>locate</b> failed")).toBeTruthy();
    expect(screen.getByText("The speed test did not finish")).toBeTruthy();
    expect(screen.queryByTestId("speed-rating")).toBeNull();
  });

  it.each(["TypeError: Load failed", "Failed to fetch", "Could not reach the M-Lab locate service. Check connectivity and try again."])(
    "offline (%j) says so in plain words and keeps the technical text as details",
    (raw) => {
      useSpeedTestStore.setState({ phase: "done", error: raw, result: result({}) });
      render(<SpeedTest />);
      const alert = screen.getByRole("alert");
      expect(
        within(alert).getByText("The measurement servers could not be reached. Check that this computer is online, then try again."),
      ).toBeTruthy();
      expect(within(alert).getByTestId("error-details").textContent).toBe(`Details: ${raw}`);
    },
  );
});
