import { useState } from "react";
import { runWifiScan, type PermissionNotice, type WifiNetwork } from "../../lib/wifi/networks";
import { useMounted } from "./useMounted";

/** The Wi-Fi scan flow's page-local state, shared by the Wi-Fi tab and the channel planner. */
export function useWifiScan(onNetworks: (networks: WifiNetwork[] | null) => void) {
  const mounted = useMounted();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<PermissionNotice>(null);

  const scan = async () => {
    setBusy(true);
    setError(null);
    setNotice((n) => (n === "pending" ? n : null));
    const outcome = await runWifiScan();
    if (!mounted.current) return;
    setBusy(false);
    if (outcome.kind === "networks") {
      onNetworks(outcome.networks);
      return;
    }
    onNetworks(null);
    if (outcome.kind === "notice") setNotice(outcome.notice);
    else setError(outcome.message);
  };

  return { busy, error, notice, scan };
}
