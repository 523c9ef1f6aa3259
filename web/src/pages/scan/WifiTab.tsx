import { useState } from "react";
import { Lock, LockOpen, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Badge, Card } from "../../components/ui/card";
import { EmptyState, ErrorCard } from "../../components/ui/layout";
import { parseMac, useVendorVersion } from "../../lib/vendor/database";
import { isOpenNetwork, sortBySignal, type WifiNetwork } from "../../lib/wifi/networks";
import { LocationPermissionCard } from "./LocationPermissionCard";
import { SignalBars } from "./SignalBars";
import { useWifiScan } from "./useWifiScan";

export function WifiTab() {
  const { t } = useTranslation();
  useVendorVersion();
  const [networks, setNetworks] = useState<WifiNetwork[] | null>(null);
  const { busy, error, notice, scan } = useWifiScan((list) => setNetworks(list && sortBySignal(list)));

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-wrap items-center justify-between gap-4 p-5">
        <div className="flex max-w-2xl flex-col gap-1 text-sm">
          <p className="text-on-surface">{t("lanscan.wifi.description")}</p>
          <p className="text-on-surface-variant">{t("lanscan.wifi.locationHint")}</p>
        </div>
        <Button loading={busy} onClick={() => void scan()}>
          {!busy && <Wifi />}
          {t("lanscan.wifi.scanButton")}
        </Button>
      </Card>

      {notice && <LocationPermissionCard pending={notice === "pending"} />}

      {error ? (
        <ErrorCard message={error} />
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
        <Card className="overflow-hidden">
          <div className="border-b border-border/60 px-5 py-3">
            <Badge variant="info">{`${networks.length} APs`}</Badge>
          </div>
          <div className="overflow-x-auto">
            <table className="w-full text-sm">
              <thead>
                <tr className="text-left">
                  {[
                    t("lanscan.wifi.tableSSID"),
                    t("lanscan.wifi.tableBssid"),
                    t("lanscan.wifi.tableChannel"),
                    t("lanscan.wifi.tableSignal"),
                    t("lanscan.wifi.tableSecurity"),
                  ].map((h) => (
                    <th key={h} className="eyebrow px-5 py-2.5 font-medium">
                      {h}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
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
              </tbody>
            </table>
          </div>
        </Card>
      )}
    </div>
  );
}
