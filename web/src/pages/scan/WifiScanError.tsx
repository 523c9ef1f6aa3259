import { useTranslation } from "react-i18next";
import { ErrorCard } from "../../components/ui/layout";
import { wifiErrorKey } from "../../lib/wifi/networks";

/** A failed Wi-Fi scan: what is wrong in plain words, with the system's own text as details. */
export function WifiScanError({ error }: { error: string }) {
  const { t } = useTranslation();
  const key = wifiErrorKey(error);
  if (!key) return <ErrorCard message={error} />;
  return <ErrorCard message={t(key)} details={{ label: t("lanscan.wifi.errors.details"), text: error }} />;
}
