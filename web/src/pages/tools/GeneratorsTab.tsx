import { useCallback, useEffect, useId, useState, type ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button, CopyButton, Field, Input, Select } from "../../components/ui";
import type { BadgeProps } from "../../components/ui/card";
import {
  DEFAULT_PASSPHRASE_OPTIONS,
  DEFAULT_PASSWORD_OPTIONS,
  fixedOui,
  generateHexKey,
  generateMac,
  generatePassphrase,
  generatePassword,
  generateUuid,
  HEX_KEY_SIZES,
  passphraseEntropy,
  passwordEntropy,
  passwordPool,
  strengthOf,
  WORD_LIST,
  type PasswordOptions,
  type Strength,
} from "../../lib/iptools/generators";
import { OutputBox, Toggle, ToolCard } from "./parts";

const STRENGTH_VARIANT: Record<Strength, NonNullable<BadgeProps["variant"]>> = {
  weak: "destructive",
  fair: "warning",
  strong: "info",
  excellent: "success",
};

/** A generator's output, made again whenever `make` changes (its options) and on demand. */
function useGenerated(make: () => string): [string, () => void] {
  const [value, setValue] = useState("");
  const regenerate = useCallback(() => setValue(make()), [make]);
  useEffect(regenerate, [regenerate]);
  return [value, regenerate];
}

function GeneratorCard({
  title,
  value,
  onRegenerate,
  children,
  footer,
}: {
  title: string;
  value: string;
  onRegenerate: () => void;
  children?: ReactNode;
  footer?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <ToolCard
      title={title}
      actions={
        <>
          <CopyButton value={value} />
          <Button size="icon-sm" variant="ghost" title={t("tools.generators.regenerate")} aria-label={t("tools.generators.regenerate")} onClick={onRegenerate}>
            <RefreshCw aria-hidden="true" />
          </Button>
        </>
      }
    >
      <OutputBox value={value} />
      {footer}
      {children}
    </ToolCard>
  );
}

function PasswordCard() {
  const { t } = useTranslation();
  const [o, setO] = useState<PasswordOptions>(DEFAULT_PASSWORD_OPTIONS);
  const make = useCallback(() => generatePassword(o), [o]);
  const [value, regenerate] = useGenerated(make);
  const poolSize = passwordPool(o).length;
  const bits = passwordEntropy(Math.max(1, Math.trunc(o.length)), poolSize);
  const strength = strengthOf(bits);
  const set = (patch: Partial<PasswordOptions>) => setO((prev) => ({ ...prev, ...patch }));

  return (
    <GeneratorCard
      title={t("tools.generators.passwordTitle")}
      value={value}
      onRegenerate={regenerate}
      footer={
        <div className="flex flex-wrap items-center gap-2">
          <Badge variant={STRENGTH_VARIANT[strength]} className="capitalize" data-testid="strength">
            {t(`tools.generators.strength.${strength}`)}
          </Badge>
          <span className="text-xs text-on-surface-variant">{t("tools.generators.entropyInfo", { bits, poolSize })}</span>
        </div>
      }
    >
      <label className="flex items-center gap-3 text-sm">
        <span className="eyebrow w-20">{t("tools.generators.lengthLabel")}</span>
        <input
          type="range"
          min={6}
          max={64}
          value={o.length}
          aria-label={t("tools.generators.lengthLabel")}
          onChange={(e) => set({ length: Number(e.target.value) })}
          className="flex-1 accent-[hsl(var(--primary))]"
        />
        <span className="w-8 text-right font-mono tnum">{o.length}</span>
      </label>
      <div className="flex flex-wrap gap-x-5 gap-y-2">
        <Toggle checked={o.upper} onChange={(v) => set({ upper: v })}>A–Z</Toggle>
        <Toggle checked={o.lower} onChange={(v) => set({ lower: v })}>a–z</Toggle>
        <Toggle checked={o.digits} onChange={(v) => set({ digits: v })}>0–9</Toggle>
        <Toggle checked={o.symbols} onChange={(v) => set({ symbols: v })}>!@#</Toggle>
        <Toggle checked={o.excludeAmbiguous} onChange={(v) => set({ excludeAmbiguous: v })}>
          {t("tools.generators.noLookAlikes")}
        </Toggle>
      </div>
    </GeneratorCard>
  );
}

const SEPARATORS = [
  { value: "-", key: "separatorHyphen" },
  { value: ".", key: "separatorDot" },
  { value: "_", key: "separatorUnderscore" },
  { value: " ", key: "separatorSpace" },
  { value: "", key: "separatorNone" },
] as const;

function PassphraseCard() {
  const { t, i18n } = useTranslation();
  const id = useId();
  const [o, setO] = useState(DEFAULT_PASSPHRASE_OPTIONS);
  const make = useCallback(() => generatePassphrase(o), [o]);
  const [value, regenerate] = useGenerated(make);

  return (
    <GeneratorCard
      title={t("tools.generators.passphraseTitle")}
      value={value}
      onRegenerate={regenerate}
      footer={
        <p className="text-xs text-on-surface-variant" data-testid="passphrase-info">
          {WORD_LIST.length.toLocaleString(i18n.language)}-word list · ≈ {passphraseEntropy(o.words)} bits of entropy
        </p>
      }
    >
      <div className="grid gap-3 sm:grid-cols-2">
        <Field label={t("tools.generators.wordsLabel")} htmlFor={`${id}-w`}>
          <Select id={`${id}-w`} value={o.words} onChange={(e) => setO({ ...o, words: Number(e.target.value) })}>
            {[3, 4, 5, 6, 7, 8].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </Select>
        </Field>
        <Field label={t("tools.generators.separatorLabel")} htmlFor={`${id}-s`}>
          <Select id={`${id}-s`} value={o.separator} onChange={(e) => setO({ ...o, separator: e.target.value })}>
            {SEPARATORS.map((s) => (
              <option key={s.key} value={s.value}>
                {t(`tools.generators.${s.key}`)}
              </option>
            ))}
          </Select>
        </Field>
      </div>
      <Toggle checked={o.capitalize} onChange={(v) => setO({ ...o, capitalize: v })}>
        {t("tools.generators.capitalizeLabel")}
      </Toggle>
    </GeneratorCard>
  );
}

function MacCard() {
  const { t } = useTranslation();
  const id = useId();
  const [prefix, setPrefix] = useState("");
  const make = useCallback(() => generateMac(prefix), [prefix]);
  const [value, regenerate] = useGenerated(make);
  const fixed = fixedOui(prefix) !== null;
  return (
    <GeneratorCard
      title={t("tools.generators.macTitle")}
      value={value}
      onRegenerate={regenerate}
      footer={
        <Badge variant={fixed ? "success" : "warning"} className="self-start" data-testid="mac-badge">
          {fixed ? t("tools.generators.fixedOui") : t("tools.generators.locallyAdministered")}
        </Badge>
      }
    >
      <Field label={t("tools.generators.ouiPrefixLabel")} htmlFor={`${id}-p`}>
        <Input id={`${id}-p`} mono value={prefix} placeholder={t("tools.generators.ouiPlaceholder")} onChange={(e) => setPrefix(e.target.value)} />
      </Field>
    </GeneratorCard>
  );
}

function HexKeyCard() {
  const { t } = useTranslation();
  const id = useId();
  const [size, setSize] = useState(32);
  const make = useCallback(() => generateHexKey(size), [size]);
  const [value, regenerate] = useGenerated(make);
  return (
    <GeneratorCard title={t("tools.generators.hexKeyTitle")} value={value} onRegenerate={regenerate}>
      <Field label={t("tools.generators.keySizeLabel")} htmlFor={`${id}-k`}>
        <Select id={`${id}-k`} value={size} onChange={(e) => setSize(Number(e.target.value))}>
          {HEX_KEY_SIZES.map((n) => (
            <option key={n} value={n}>
              {t("tools.generators.bytesOption", { n, bits: n * 8 })}
            </option>
          ))}
        </Select>
      </Field>
    </GeneratorCard>
  );
}

function UuidCard() {
  const { t } = useTranslation();
  const [value, regenerate] = useGenerated(generateUuid);
  return <GeneratorCard title={t("tools.generators.uuidTitle")} value={value} onRegenerate={regenerate} />;
}

export function GeneratorsTab() {
  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-4 lg:grid-cols-2">
        <PasswordCard />
        <PassphraseCard />
      </div>
      <div className="grid gap-4 lg:grid-cols-2">
        <MacCard />
        <HexKeyCard />
      </div>
      <UuidCard />
    </div>
  );
}

