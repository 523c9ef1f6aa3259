import { useMemo, useSyncExternalStore } from "react";
import { IDLE_SPEED, useHealthNeighbours, type SpeedTestLink, type SpeedTestView } from "../../lib/health/neighbours";

/** The speed test's state, or an idle one while no speed test is connected. */
export function useSpeedTest(): { link: SpeedTestLink | null; view: SpeedTestView } {
  const link = useHealthNeighbours((s) => s.speedTest);
  const source = useMemo(
    () =>
      link
        ? { subscribe: (fn: () => void) => link.subscribe(fn), get: () => link.getState() }
        : { subscribe: () => () => undefined, get: () => IDLE_SPEED },
    [link],
  );
  const view = useSyncExternalStore(source.subscribe, source.get);
  return { link, view };
}
