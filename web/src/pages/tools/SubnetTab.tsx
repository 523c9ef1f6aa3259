import { useId, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Field, Input } from "../../components/ui";
import {
  classifyIp,
  formatCount,
  intToIPv4,
  ipVersion,
  prefixMask,
  subnetV4,
  subnetV6,
  type SubnetV4,
  type SubnetV6,
} from "../../lib/iptools/address";
import { ToolCard, ValueRow } from "./parts";

/**
 * What the field's text means: the address before a "/" and, when whole digits follow it, the
 * prefix they give (clamped to the address family). A text without digits after the "/" keeps
 * the stored prefix, so the field can hold a CIDR while it is typed or edited.
 */
export function readSubnetInput(text: string, prefix: number): { address: string; prefix: number } {
  if (!text.includes("/")) return { address: text.trim(), prefix };
  const [first, second = ""] = text.split("/");
  const address = first.trim();
  const digits = second.trim();
  let next = prefix;
  if (/^\d+$/.test(digits)) {
    const max = ipVersion(address) === 6 ? 128 : 32;
    next = Math.min(Number(digits), max);
  }
  return { address, prefix: next };
}

/** Dotted binary with the first `prefix` bits (dots not counted) in the accent colour. */
function BinaryLine({ bits, prefix }: { bits: string; prefix: number }) {
  const out: ReactNode[] = [];
  let seen = 0;
  let run = "";
  let runHot = true;
  const flush = () => {
    if (run) out.push(<span key={out.length} className={runHot ? "text-primary" : "text-muted-foreground"}>{run}</span>);
    run = "";
  };
  for (const ch of bits) {
    const hot: boolean = ch === "." ? runHot : seen < prefix;
    if (hot !== runHot) {
      flush();
      runHot = hot;
    }
    run += ch;
    if (ch !== ".") seen++;
  }
  flush();
  return <span className="font-mono text-[0.8125rem] tracking-tight">{out}</span>;
}

function V4Result({ s, address }: { s: SubnetV4; address: string }) {
  const { t } = useTranslation();
  const scope = classifyIp(address)?.scope;
  const noBroadcast = s.prefix >= 31;
  return (
    <div className="grid gap-4 lg:grid-cols-3">
      <ToolCard title={t("tools.subnet.sectionAddressing")}>
        <div>
          <ValueRow label={t("tools.subnet.fieldNetwork")} value={`${s.network}/${s.prefix}`} />
          <ValueRow label={t("tools.subnet.fieldNetmask")} value={s.netmask} />
          <ValueRow label={t("tools.subnet.fieldWildcard")} value={s.wildcard} />
          <ValueRow label={t("tools.subnet.fieldBroadcast")} value={s.broadcast} copy={!noBroadcast} muted={noBroadcast} />
          <ValueRow label={t("tools.subnet.fieldFirstHost")} value={s.firstHost} />
          <ValueRow label={t("tools.subnet.fieldLastHost")} value={s.lastHost} />
        </div>
      </ToolCard>
      <ToolCard title={t("tools.subnet.sectionCapacity")}>
        <div>
          <div className="eyebrow">{t("tools.subnet.fieldUsable")}</div>
          <div className="kpi text-3xl font-semibold tnum text-text-heading" data-testid="usable">
            {formatCount(s.usableHosts)}
          </div>
        </div>
        <div className="text-sm text-on-surface-variant">
          {t("tools.subnet.fieldTotal")}: <span className="font-mono tnum text-on-surface" data-testid="total">{formatCount(s.totalAddresses)}</span>
        </div>
        <div className="flex flex-wrap gap-1.5">
          {scope && <Badge variant="secondary">{scope}</Badge>}
          {s.isPointToPoint && <Badge variant="info">{t("tools.subnet.pointToPoint")}</Badge>}
          {s.isHostRoute && <Badge variant="info">{t("tools.subnet.hostRoute")}</Badge>}
        </div>
      </ToolCard>
      <ToolCard title={t("tools.subnet.sectionBinary")}>
        <div className="flex flex-col gap-3">
          <div>
            <div className="eyebrow mb-1">{t("tools.subnet.fieldNetwork")}</div>
            <BinaryLine bits={s.binaryNetwork} prefix={s.prefix} />
          </div>
          <div>
            <div className="eyebrow mb-1">{t("tools.subnet.fieldMask")}</div>
            <BinaryLine bits={s.binaryNetmask} prefix={s.prefix} />
          </div>
          <div className="font-mono text-xs text-muted-foreground">{address}</div>
        </div>
      </ToolCard>
    </div>
  );
}

function V6Result({ s }: { s: SubnetV6 }) {
  const { t } = useTranslation();
  return (
    <ToolCard title={t("tools.subnet.ipv6Section")}>
      <div>
        <ValueRow label={t("tools.subnet.fieldNetwork")} value={`${s.network}/${s.prefix}`} />
        <ValueRow label={t("tools.subnet.fieldExpanded")} value={s.networkExpanded} />
        <ValueRow label={t("tools.subnet.fieldFirstAddress")} value={s.firstAddress} />
        <ValueRow label={t("tools.subnet.fieldLastAddress")} value={s.lastAddress} />
      </div>
      <div className="text-sm text-on-surface-variant">
        {t("tools.subnet.fieldAddressesInPrefix")}:{" "}
        <span className="font-mono tnum text-on-surface" data-testid="total">{formatCount(s.totalAddresses)}</span>
      </div>
    </ToolCard>
  );
}

export function SubnetTab() {
  const { t } = useTranslation();
  const id = useId();
  const [text, setText] = useState("192.168.1.10");
  const [prefix, setPrefix] = useState(24);

  const read = readSubnetInput(text, prefix);
  const address = read.address;
  const version = ipVersion(address);
  const max = version === 6 ? 128 : 32;
  const effective = Math.min(read.prefix, max);

  const result = useMemo(() => {
    try {
      if (version === 4) return { v4: subnetV4(address, effective) };
      if (version === 6) return { v6: subnetV6(address, effective) };
    } catch {
      // a computation error shows no result
    }
    return null;
  }, [address, version, effective]);

  // The field keeps the text as typed; a prefix typed after "/" becomes the stored one.
  const onType = (value: string) => {
    setText(value);
    setPrefix(readSubnetInput(value, prefix).prefix);
  };

  // The slider sets the prefix, and rewrites it in the field when the field holds one.
  const onSlide = (next: number) => {
    setPrefix(next);
    if (text.includes("/")) setText(`${address}/${next}`);
  };

  return (
    <div className="flex flex-col gap-4">
      <div className="card grid gap-5 rounded-2xl bg-card p-5 md:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
        <Field label={t("tools.subnet.ipLabel")} htmlFor={`${id}-ip`}>
          <div className="flex items-center gap-2">
            <Input
              id={`${id}-ip`}
              mono
              value={text}
              placeholder="192.168.1.10/24 or 2001:db8::/48"
              onChange={(e) => onType(e.target.value)}
              spellCheck={false}
            />
            {version === 4 && <Badge variant="secondary">IPv4</Badge>}
            {version === 6 && <Badge variant="info">IPv6</Badge>}
            {version === null && <Badge variant="destructive">{t("tools.subnet.invalidBadge")}</Badge>}
          </div>
        </Field>
        <Field label={t("tools.subnet.prefixLabel")} htmlFor={`${id}-prefix`}>
          <div className="flex items-center gap-3">
            <span className="font-mono text-lg font-semibold tnum text-text-heading" data-testid="prefix">
              /{effective}
            </span>
            {version !== 6 && <span className="font-mono text-xs text-muted-foreground">{intToIPv4(prefixMask(effective))}</span>}
          </div>
          <input
            id={`${id}-prefix`}
            type="range"
            min={0}
            max={max}
            value={effective}
            onChange={(e) => onSlide(Number(e.target.value))}
            className="w-full accent-[hsl(var(--primary))]"
          />
        </Field>
      </div>
      {result?.v4 && <V4Result s={result.v4} address={address} />}
      {result?.v6 && <V6Result s={result.v6} />}
    </div>
  );
}
