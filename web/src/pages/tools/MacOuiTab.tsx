import { useId, useState } from "react";
import { Cpu, SearchX } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Card, CopyButton, EmptyState, Field, Input } from "../../components/ui";
import { BUILTIN_VENDOR_COUNT, useVendorVersion, vendorDatabase } from "../../lib/vendor/database";
import { Cell } from "./parts";

export function MacOuiTab() {
  const { t } = useTranslation();
  const id = useId();
  const [text, setText] = useState("");
  useVendorVersion(); // re-render, and look up again, whenever the table changes

  const count = vendorDatabase.count;
  const fullRegistry = count > BUILTIN_VENDOR_COUNT;
  const parsed = text.trim() === "" ? undefined : vendorDatabase.parseMac(text);

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <Field
          label={t("tools.macOui.inputLabel")}
          htmlFor={`${id}-mac`}
          hint={fullRegistry ? t("tools.macOui.fullRegistryCount", { count }) : t("tools.macOui.bundledCount", { count })}
        >
          <Input
            id={`${id}-mac`}
            mono
            value={text}
            placeholder="00:1A:A1:2B:3C:4D · 001b.0c12.3456 · 00-15-6D"
            onChange={(e) => setText(e.target.value)}
            spellCheck={false}
          />
        </Field>
      </Card>
      {parsed === null && (
        <Card>
          <EmptyState icon={<SearchX />} title={t("tools.macOui.invalidTitle")} description={t("tools.macOui.invalidDescription")} />
        </Card>
      )}
      {parsed && (
        <Card className="flex flex-col gap-5 p-6" data-testid="mac-card">
          <div className="flex items-start gap-4">
            <div className="flex size-12 shrink-0 items-center justify-center rounded-2xl bg-surface-container text-primary [&_svg]:size-6">
              <Cpu aria-hidden="true" />
            </div>
            <div className="flex min-w-0 flex-col gap-1">
              <span className="text-2xl font-semibold text-text-heading" data-testid="vendor">
                {parsed.vendor ?? t("tools.macOui.unknownVendor")}
              </span>
              <span className="font-mono text-sm text-on-surface-variant" data-testid="normalized">
                {parsed.normalized}
              </span>
              {!parsed.vendor && (
                <p className="text-xs text-muted-foreground">
                  {fullRegistry ? t("tools.macOui.noVendorRegistered") : t("tools.macOui.notInBundled")}
                </p>
              )}
            </div>
          </div>
          <div className="grid gap-2 sm:grid-cols-2 lg:grid-cols-4">
            <Cell label={t("tools.macOui.cellOui")}>
              <span className="font-mono">{parsed.oui}</span>
              <CopyButton value={parsed.oui} />
            </Cell>
            <Cell label={t("tools.macOui.cellType")}>{parsed.full ? t("tools.macOui.fullMac") : t("tools.macOui.ouiOnly")}</Cell>
            <Cell label={t("tools.macOui.cellCast")}>
              {parsed.isMulticast ? <Badge variant="info">{t("tools.macOui.multicast")}</Badge> : <Badge variant="secondary">{t("tools.macOui.unicast")}</Badge>}
            </Cell>
            <Cell label={t("tools.macOui.cellAdmin")}>
              {parsed.isLocallyAdministered ? (
                <Badge variant="warning">{t("tools.macOui.localAdmin")}</Badge>
              ) : (
                <Badge variant="success">{t("tools.macOui.universal")}</Badge>
              )}
            </Cell>
          </div>
        </Card>
      )}
    </div>
  );
}
