import { useState, type ReactNode } from "react";
import { ClipboardList } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Breakable } from "../../components/ui/breakable";
import { Badge, Card } from "../../components/ui/card";
import { CopyButton } from "../../components/ui/copy-button";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import { neighborSummary, type Neighbor } from "../../lib/discovery/neighbor";
import { useDiscoveryStore } from "../../stores/discoveryStore";

function Cell({ label, value, strong = false, extra }: { label: string; value: string | number | null; strong?: boolean; extra?: ReactNode }) {
  const shown = value === null || value === "" ? null : String(value);
  return (
    <div className="min-w-0 rounded-xl bg-surface-container-low px-3 py-2.5">
      <div className="eyebrow">{label}</div>
      <div className="flex min-w-0 items-start gap-1">
        {shown === null ? (
          <span className="text-sm text-muted-foreground">—</span>
        ) : (
          <span
            title={shown}
            className={cn("min-w-0 break-words font-mono text-sm", strong ? "font-semibold text-text-heading" : "text-on-surface")}
          >
            <Breakable text={shown} />
          </span>
        )}
        {shown !== null && extra}
      </div>
    </div>
  );
}

/** One switch port as its latest announcement describes it, with the audit-log form. */
export function NeighborCard({ neighbor: n }: { neighbor: Neighbor }) {
  const { t } = useTranslation();
  const [logging, setLogging] = useState(false);
  const [location, setLocation] = useState("");

  const close = () => {
    setLogging(false);
    setLocation("");
  };

  return (
    <Card className="flex flex-col gap-4 p-5" data-testid="neighbor-card">
      <div className="flex flex-wrap items-center gap-2">
        <Badge variant={n.protocol === "CDP" ? "default" : "info"}>{n.protocol}</Badge>
        <span className="font-mono text-xs text-on-surface-variant">{n.sourceMac}</span>
        {n.ttl !== null && <span className="text-xs text-muted-foreground">{t("discovery.neighborCard.holdtime", { ttl: n.ttl })}</span>}
        <CopyButton value={neighborSummary(n)} className="ml-auto" />
      </div>

      <div className="min-w-0">
        <div className="eyebrow">{t("discovery.neighborCard.connectedSwitch")}</div>
        <div className="break-words text-xl font-semibold tracking-tight text-text-heading" title={n.deviceId ?? undefined}>
          {n.deviceId !== null ? <Breakable text={n.deviceId} /> : t("discovery.neighborCard.unknownDevice")}
        </div>
      </div>

      <div className="grid grid-cols-2 gap-2 sm:grid-cols-3">
        <Cell label={t("discovery.neighborCard.portLabel")} value={n.portId} strong />
        <Cell label={t("discovery.neighborCard.vlanLabel")} value={n.vlan} strong />
        <Cell
          label={t("discovery.neighborCard.mgmtIpLabel")}
          value={n.mgmtAddress}
          extra={n.mgmtAddress ? <CopyButton value={n.mgmtAddress} className="size-6 shrink-0" /> : null}
        />
        <Cell label={t("discovery.neighborCard.platformLabel")} value={n.platform} />
        <Cell label={t("discovery.neighborCard.softwareLabel")} value={n.software} />
        <Cell label={t("discovery.neighborCard.portDescLabel")} value={n.portDescription} />
      </div>

      {n.capabilities.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {n.capabilities.map((c) => (
            <Badge key={c} variant="secondary">
              {c}
            </Badge>
          ))}
        </div>
      )}

      {logging ? (
        <form
          className="flex flex-wrap items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            const text = location.trim();
            if (!text) return;
            useDiscoveryStore.getState().logPort(text, n);
            close();
          }}
        >
          <Input
            required
            autoFocus
            className="h-9 min-w-[14rem] flex-1"
            placeholder={t("discovery.neighborCard.locationPlaceholder")}
            aria-label={t("discovery.neighborCard.locationPlaceholder")}
            value={location}
            onChange={(e) => setLocation(e.target.value)}
          />
          <Button size="sm" type="submit">
            {t("discovery.neighborCard.saveButton")}
          </Button>
          <Button size="sm" variant="ghost" onClick={close}>
            {t("discovery.neighborCard.cancelButton")}
          </Button>
        </form>
      ) : (
        <div>
          <Button size="sm" variant="outline" onClick={() => setLogging(true)}>
            <ClipboardList />
            {t("discovery.neighborCard.logPortButton")}
          </Button>
        </div>
      )}
    </Card>
  );
}
