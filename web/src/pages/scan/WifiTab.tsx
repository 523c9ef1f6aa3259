import { useState } from "react";
import { Lock, LockOpen, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IntroCard } from "../../components/IntroCard";
import { ResultTable } from "../../components/ResultTable";
import { Badge, Card } from "../../components/ui/card";
import { EmptyState } from "../../components/ui/layout";
import { parseMac, useVendorVersion } from "../../lib/vendor/database";
import { isOpenNetwork, sortBySignal, type WifiNetwork } from "../../lib/wifi/networks";
import { LocationPermissionCard } from "./LocationPermissionCard";
import { SignalBars } from "./SignalBars";
import { useWifiScan } from "./useWifiScan";
import { WifiScanError } from "./WifiScanError";
import { countOf } from "../../lib/plural";

export function WifiTab() {
  const { t } = useTranslation();
  useVendorVersion();
  const [networks, setNetworks] = useState<WifiNetwork[] | null>(null);
  const { busy, error, notice, scan } = useWifiScan((list) => setNetworks(list && sortBySignal(list)));

  return (
    <div className="flex flex-col gap-4">
      <IntroCard
        description={t("lanscan.wifi.description")}
        hint={t("lanscan.wifi.locationHint")}
        icon={<Wifi />}
        label={t("lanscan.wifi.scanButton")}
        busy={busy}
        onRun={() => void scan()}
      />

      {notice && <LocationPermissionCard pending={notice === "pending"} />}

      {error ? (
        <WifiScanError error={error} />
      ) : networks === null ? (
        !notice && (
          <Card className="p-2">
            <EmptyState icon={<Wifi />} title={t("lanscan.wifi.idleTitle")} description={t("lanscan.wifi.idleDescription")} />
          </Card>
        )
      ) : networks.length === 0 ? (
        <Card className="p-2">
          <EmptyState icon={<Wifi />} title={t("lanscan.wifi.noApsTitle")} description={t("lanscan.wifi.noApsDescription")} />
        </Card>
      ) : (
        <ResultTable
          summary={<Badge variant="info">{countOf(networks.length, "AP", "APs")}</Badge>}
          headings={[
            t("lanscan.wifi.tableSSID"),
            t("lanscan.wifi.tableBssid"),
            t("lanscan.wifi.tableChannel"),
            t("lanscan.wifi.tableSignal"),
            t("lanscan.wifi.tableSecurity"),
          ]}
        >
          {networks.map((n, i) => {
            const vendor = n.bssid ? parseMac(n.bssid)?.vendor : null;
            const open = isOpenNetwork(n.security);
            return (
              <tr key={`${n.bssid ?? ""}-${i}`} className="border-t border-border/40" data-testid="wifi-row">
                <td className="max-w-[16rem] break-all px-5 py-2.5 font-medium text-on-surface">
                  {n.ssid === "" ? <span className="italic text-muted-foreground">{t("lanscan.wifi.hiddenSsid")}</span> : n.ssid}
                </td>
                <td className="px-5 py-2.5">
                  <div className="font-mono text-xs">{n.bssid ?? "—"}</div>
                  {vendor && <div className="text-xs text-muted-foreground">{vendor}</div>}
                </td>
                <td className="px-5 py-2.5">
                  <div className="font-mono">{n.channel ?? "—"}</div>
                  {n.band && <div className="text-xs text-muted-foreground">{n.band}</div>}
                </td>
                <td className="px-5 py-2.5">
                  <div className="flex items-center gap-2">
                    <SignalBars signal={n.signal} />
                    <span className="font-mono text-xs">{n.signal === null ? "—" : `${n.signal} dBm`}</span>
                  </div>
                </td>
                <td className="px-5 py-2.5">
                  {n.security === null ? (
                    "—"
                  ) : (
                    <Badge variant={open ? "warning" : "secondary"} data-open={open}>
                      {open ? <LockOpen className="size-3" aria-hidden="true" /> : <Lock className="size-3" aria-hidden="true" />}
                      {n.security}
                    </Badge>
                  )}
                </td>
              </tr>
            );
          })}
        </ResultTable>
      )}
    </div>
  );
}
