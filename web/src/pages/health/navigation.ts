import { useCallback } from "react";
import { useNavigate } from "react-router";
import { detectPlatform } from "../../lib/health/fixes";
import { useHealthNeighbours } from "../../lib/health/neighbours";
import { useModeStore } from "../../stores/modeStore";

/** Going to another tool: the route first, then pro mode (the guided shell has no routes). */
export function useGoTo() {
  const navigate = useNavigate();
  return useCallback(
    (route: string) => {
      navigate(route);
      useModeStore.getState().setMode("pro");
    },
    [navigate],
  );
}

/**
 * Opens Path Analysis tracing `target`. Off Windows the trace runs unprivileged (the backend
 * refuses unprivileged traces only there).
 */
export function useTraceTo() {
  const goTo = useGoTo();
  return useCallback(
    (target: string) => {
      const startTrace = useHealthNeighbours.getState().startTrace;
      startTrace?.(target, detectPlatform() !== "windows");
      goTo("/path");
    },
    [goTo],
  );
}
