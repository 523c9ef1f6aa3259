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
 * Opens Path Analysis on `target` and starts a trace there unless one is running. Off Windows the
 * trace asks for unprivileged mode (the backend refuses unprivileged traces only on Windows).
 */
export function useTraceTo() {
  const goTo = useGoTo();
  return useCallback(
    (target: string) => {
      const mtr = useMtrStore.getState();
      mtr.setTarget(target);
      goTo("/path");
      if (!useMtrStore.getState().running) void mtr.start(detectPlatform() !== "windows");
    },
    [goTo],
  );
}
