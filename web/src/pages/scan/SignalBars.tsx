import { useTranslation } from "react-i18next";
import { cn } from "../../lib/cn";
import { signalBars } from "../../lib/wifi/networks";

export function SignalBars({ signal }: { signal: number | null }) {
  const { t } = useTranslation();
  const count = signalBars(signal);
  return (
    <span role="img" aria-label={t("lanscan.wifi.signalBarsLabel", { count })} className="inline-flex items-end gap-0.5">
      {[1, 2, 3, 4].map((n) => (
        <span
          key={n}
          data-filled={n <= count}
          style={{ height: 3 * n + 3 }}
          className={cn("w-1 rounded-sm", n <= count ? "bg-primary" : "bg-surface-container-highest")}
        />
      ))}
    </span>
  );
}
