import type { MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { MAKER_URL } from "../config";
import { isDesktop } from "../lib/bridge";
import { openExternal } from "../lib/external";

/** In the desktop app a click on a maker link opens the system browser instead of navigating. */
export function interceptMakerLink(e: MouseEvent<HTMLAnchorElement>): void {
  if (!isDesktop()) return;
  e.preventDefault();
  void openExternal(MAKER_URL);
}

export function MakerCredit() {
  const { t } = useTranslation();
  return (
    <p className="text-[0.6875rem] text-muted-foreground">
      {t("orvandCredit.prefix")}{" "}
      <a
        href={MAKER_URL}
        target="_blank"
        rel="noopener noreferrer"
        onClick={interceptMakerLink}
        className="font-semibold text-primary hover:underline"
      >
        {t("orvandCredit.linkLabel")}
      </a>
    </p>
  );
}
