import { useEffect } from "react";
import { refreshVendorDatabase } from "./lib/vendor/database";
import { AppRoutes } from "./shell/AppRoutes";
import { GuidedShell } from "./shell/GuidedShell";
import { useModeStore } from "./stores/modeStore";

export function App() {
  const mode = useModeStore((s) => s.mode);

  useEffect(() => {
    void refreshVendorDatabase();
  }, []);

  return mode === "guided" ? <GuidedShell /> : <AppRoutes />;
}
