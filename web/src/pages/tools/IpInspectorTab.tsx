import { useEffect, useId, useState } from "react";
import { Globe, Loader2, Lock, Radar, SearchX } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, EmptyState, ErrorCard, Field, Input } from "../../components/ui";
import type { BadgeProps } from "../../components/ui/card";
import { isDesktop } from "../../lib/bridge";
import { geoipLookup } from "../../lib/commands/diagnostics";
import { classifyIp, ipv4ToInt, type IpScope } from "../../lib/iptools/address";
import { detectPublicIp, PUBLIC_IP_SERVICE, serviceDomain } from "../../lib/iptools/lookups";
import { Cell } from "./parts";

export const GEOIP_DELAY_MS = 250;

const SCOPE_VARIANT: Record<IpScope, NonNullable<BadgeProps["variant"]>> = {
  global: "success",
  private: "info",
  "link-local": "warning",
  loopback: "secondary",
  multicast: "info",
  reserved: "secondary",
  special: "warning",
  unspecified: "secondary",
};

interface GeoIpResult {
  hasDatabase: boolean;
  country?: string;
  city?: string;
}

/** Only the fields shown, each checked: a text or nothing. */
function readGeoIp(value: unknown): GeoIpResult | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const text = (x: unknown) => (typeof x === "string" && x.trim() !== "" ? x : undefined);
  return { hasDatabase: v.hasDatabase === true, country: text(v.country), city: text(v.city) };
}

export function IpInspectorTab() {
  const { t } = useTranslation();
  const id = useId();
  const [text, setText] = useState("8.8.8.8");
  const [geo, setGeo] = useState<GeoIpResult | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [detectError, setDetectError] = useState<string | null>(null);

  const trimmed = text.trim();
  const info = classifyIp(trimmed);
  const classKey = info ? `${info.version}|${info.category}` : "";

  useEffect(() => {
    if (!isDesktop() || !info) {
      setGeo(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      geoipLookup(trimmed).then(
        (r) => current && setGeo(readGeoIp(r)),
        () => current && setGeo(null),
      );
    }, GEOIP_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // `info` is a new object at every render; classKey stands for it.
  }, [trimmed, classKey]);

  const detect = async () => {
    setDetectError(null);
    setDetecting(true);
    try {
      const ip = await detectPublicIp();
      if (ip !== null) setText(ip);
    } catch {
      setDetectError(t("tools.ipInspector.detectError", { host: serviceDomain(PUBLIC_IP_SERVICE) }));
    } finally {
      setDetecting(false);
    }
  };

  const place = geo?.hasDatabase ? [geo.city, geo.country].filter(Boolean).join(", ") : "";
  const n = info?.version === 4 ? ipv4ToInt(trimmed) : null;

  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-3 p-5">
        <Field label={t("tools.ipInspector.ipLabel")} htmlFor={`${id}-ip`}>
          <div className="flex gap-2">
            <Input
              id={`${id}-ip`}
              mono
              value={text}
              placeholder="8.8.8.8 · 10.0.0.1 · fe80::1 · 2001:db8::1"
              onChange={(e) => setText(e.target.value)}
              spellCheck={false}
            />
            <Button variant="outline" onClick={detect} disabled={detecting}>
              {detecting ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Radar aria-hidden="true" />}
              {detecting ? t("tools.ipInspector.detectingLabel") : t("tools.ipInspector.detectButton")}
            </Button>
          </div>
        </Field>
      </Card>
      {detectError && <ErrorCard message={detectError} />}
      {trimmed !== "" && !info && (
        <Card>
          <EmptyState icon={<SearchX />} title={t("tools.ipInspector.invalidTitle")} description={t("tools.ipInspector.invalidDescription")} />
        </Card>
      )}
      {info && (
        <Card className="flex flex-col gap-5 p-6" data-testid="ip-card">
          <div className="flex items-start gap-4">
            <div className="flex size-12 shrink-0 items-center justify-center rounded-2xl bg-surface-container text-primary [&_svg]:size-6">
              {info.isGlobal ? <Globe aria-hidden="true" /> : <Lock aria-hidden="true" />}
            </div>
            <div className="flex min-w-0 flex-col gap-1.5">
              <div className="flex flex-wrap items-center gap-2">
                <span className="text-2xl font-semibold text-text-heading" data-testid="category">
                  {info.category}
                </span>
                <Badge variant={SCOPE_VARIANT[info.scope]}>{info.scope}</Badge>
                <Badge variant="outline">IPv{info.version}</Badge>
              </div>
              <p className="text-sm text-on-surface-variant">{info.description}</p>
            </div>
          </div>
          <div className="grid gap-2 sm:grid-cols-2 lg:grid-cols-3">
            <Cell label={t("tools.ipInspector.routingLabel")}>
              {info.isGlobal ? (
                <Badge variant="success">{t("tools.ipInspector.publicBadge")}</Badge>
              ) : (
                <Badge variant="secondary">{t("tools.ipInspector.notGlobalBadge")}</Badge>
              )}
            </Cell>
            {info.rfc && <Cell label={t("tools.ipInspector.definedByLabel")}>{info.rfc}</Cell>}
            {info.legacyClass && <Cell label={t("tools.ipInspector.legacyClassLabel")}>{info.legacyClass}</Cell>}
            {n !== null && (
              <Cell label={t("tools.ipInspector.integerLabel")}>
                <span className="font-mono tnum">{n.toLocaleString("en-US")}</span>
              </Cell>
            )}
            {n !== null && (
              <Cell label={t("tools.ipInspector.hexLabel")}>
                <span className="font-mono">0x{n.toString(16).toUpperCase().padStart(8, "0")}</span>
              </Cell>
            )}
            {place && <Cell label={t("tools.ipInspector.locationLabel")}>{place}</Cell>}
          </div>
        </Card>
      )}
    </div>
  );
}
