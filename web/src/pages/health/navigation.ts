import { useCallback } from "react";
import { useNavigate } from "react-router";
import { detectPlatform } from "../../lib/health/fixes";
import { useModeStore } from "../../stores/modeStore";
import { useMtrStore } from "../../stores/mtrStore";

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
 * Opens Path Analysis on `target` and starts a trace there unless one is running. Only on macOS
 * does the trace ask for unprivileged mode: Windows refuses it, and on Linux the backend takes
 * the capability helper's raw sockets when it can and falls back to that mode by itself.
 */
export function useTraceTo() {
  const goTo = useGoTo();
  return useCallback(
    (target: string) => {
      const mtr = useMtrStore.getState();
      mtr.setTarget(target);
      goTo("/path");
      if (!useMtrStore.getState().running) void mtr.start(detectPlatform() === "macos");
    },
    [goTo],
  );
}
