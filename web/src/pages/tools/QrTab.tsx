import { useEffect, useId, useRef, useState } from "react";
import { Check, Copy, Download, QrCode } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Field, Input, Select, Textarea } from "../../components/ui";
import { copyQrPng, QR_LENGTH_WARNING, saveQrPng, wifiPayload, type QrMode, type WifiSecurity } from "../../lib/iptools/qr";
import { CheckLinkQr } from "./CheckLinkQr";
import { Segmented, ToolCard } from "./parts";

const MODES: ReadonlyArray<{ value: QrMode; label: string }> = [
  { value: "text", label: "Text" },
  { value: "url", label: "URL" },
  { value: "wifi", label: "WiFi" },
];

export const COPIED_FLAG_MS = 2000;

export function QrTab() {
  const { t } = useTranslation();
  const id = useId();
  const [mode, setMode] = useState<QrMode>("text");
  const [text, setText] = useState("");
  const [ssid, setSsid] = useState("");
  const [password, setPassword] = useState("");
  const [security, setSecurity] = useState<WifiSecurity>("WPA");
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const wifi = mode === "wifi";
  const payload = wifi ? wifiPayload(ssid, password, security) : text;
  const empty = payload.trim() === "" || (wifi && ssid.trim() === "");

  const copy = async () => {
    if (await copyQrPng(payload)) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_FLAG_MS);
    }
  };

  const save = async () => {
    setError("");
    try {
      await saveQrPng(payload);
    } catch (err) {
      setError(String(err));
    }
  };

  return (
    <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_auto]">
      <ToolCard>
        <Segmented value={mode} options={MODES} onChange={setMode} />
        {wifi ? (
          <div className="flex flex-col gap-4">
            <Field label={t("tools.qrCode.ssidLabel")} htmlFor={`${id}-ssid`}>
              <Input id={`${id}-ssid`} value={ssid} placeholder={t("tools.qrCode.ssidPlaceholder")} onChange={(e) => setSsid(e.target.value)} />
            </Field>
            <Field label={t("tools.qrCode.passwordLabel")} htmlFor={`${id}-pw`}>
              <Input
                id={`${id}-pw`}
                type="password"
                value={password}
                placeholder={t("tools.qrCode.passwordPlaceholder")}
                onChange={(e) => setPassword(e.target.value)}
              />
            </Field>
            <Field label={t("tools.qrCode.securityLabel")} htmlFor={`${id}-sec`}>
              <Select id={`${id}-sec`} value={security} onChange={(e) => setSecurity(e.target.value as WifiSecurity)}>
                <option value="WPA">{t("tools.qrCode.securityWpa")}</option>
                <option value="WEP">{t("tools.qrCode.securityWep")}</option>
                <option value="nopass">{t("tools.qrCode.securityNone")}</option>
              </Select>
            </Field>
          </div>
        ) : (
          <Field label={mode === "url" ? "URL" : "Text"} htmlFor={`${id}-text`}>
            <Textarea
              id={`${id}-text`}
              rows={4}
              value={text}
              placeholder={mode === "url" ? "https://example.com" : t("tools.qrCode.textPlaceholder")}
              onChange={(e) => setText(e.target.value)}
            />
          </Field>
        )}
        {payload.length > QR_LENGTH_WARNING && (
          <div role="status" className="rounded-lg bg-warning-container px-3.5 py-2.5 text-sm text-warning-foreground">
            {t("tools.qrCode.tooLongWarning", { count: payload.length })}
          </div>
        )}
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" onClick={copy} disabled={empty}>
            {copied ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
            {copied ? t("tools.qrCode.copied") : t("tools.qrCode.copyPng")}
          </Button>
          <Button onClick={save} disabled={empty}>
            <Download aria-hidden="true" />
            {t("tools.qrCode.savePng")}
          </Button>
        </div>
        {error && (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        )}
      </ToolCard>
      <div className="flex flex-col items-center gap-2">
        {empty ? (
          <div className="card flex size-[232px] flex-col items-center justify-center gap-2 rounded-2xl bg-card p-6 text-center text-sm text-muted-foreground">
            <QrCode className="size-8" aria-hidden="true" />
            {wifi ? t("tools.qrCode.ssidPreview") : t("tools.qrCode.textPreview")}
          </div>
        ) : (
          <>
            <CheckLinkQr value={payload} size={208} />
            <p className="max-w-[232px] break-all text-center text-xs text-on-surface-variant" data-testid="qr-caption">
              {wifi ? t("tools.qrCode.wifiQrCaption", { ssid }) : payload.length > 60 ? `${payload.slice(0, 60)}…` : payload}
            </p>
          </>
        )}
      </div>
    </div>
  );
}
