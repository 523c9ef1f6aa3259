import { Link, useLocation } from "react-router";
import { useTranslation } from "react-i18next";
import { LogoMark } from "../components/LogoMark";
import { interceptMakerLink } from "../components/MakerCredit";
import { MAKER_URL } from "../config";
import { cn } from "../lib/cn";
import { NAV_ITEMS, navMatches, SETTINGS_ITEM, type NavItem } from "./nav";

export function SidebarLink({ item }: { item: NavItem }) {
  const { pathname } = useLocation();
  const active = navMatches(item.path, pathname);
  const Icon = item.icon;
  return (
    <Link
      to={item.path}
      aria-current={active ? "page" : undefined}
      className={cn(
        "relative flex items-center gap-3 rounded-lg px-3 py-2 text-sm transition-colors",
        active
          ? "bg-gradient-to-r from-primary/20 to-primary/5 font-medium text-on-surface shadow-sm ring-1 ring-inset ring-primary/25 before:absolute before:inset-y-1.5 before:left-0 before:w-0.5 before:rounded-full before:bg-primary"
          : "text-sidebar-foreground hover:bg-surface-container-high/70",
      )}
    >
      <Icon className={cn("size-[1.15rem] shrink-0", active && "text-primary")} aria-hidden="true" />
      <span className="truncate">{item.label}</span>
    </Link>
  );
}

export function Sidebar() {
  const { t } = useTranslation();
  return (
    <aside className="flex w-[248px] shrink-0 select-none flex-col border-r border-border/60 bg-sidebar font-sans text-sidebar-foreground">
      <div className="flex h-16 items-center gap-3 px-5">
        <LogoMark size="2.25rem" />
        <div className="min-w-0">
          <div className="text-[0.95rem] font-bold leading-tight text-text-heading">{t("sidebar.appName")}</div>
          <div className="text-[0.6875rem] text-muted-foreground">{t("sidebar.appTagline")}</div>
        </div>
      </div>
      <nav className="flex-1 overflow-y-auto px-3 pb-3 pt-2">
        <div className="eyebrow px-3 pb-2">{t("sidebar.navSection")}</div>
        <div className="flex flex-col gap-0.5">
          {NAV_ITEMS.map((item) => (
            <SidebarLink key={item.path} item={item} />
          ))}
        </div>
      </nav>
      <div className="flex flex-col gap-3 border-t border-border/60 p-3">
        <SidebarLink item={SETTINGS_ITEM} />
        <a
          href={MAKER_URL}
          target="_blank"
          rel="noopener noreferrer"
          onClick={interceptMakerLink}
          className="flex items-center gap-3 rounded-xl bg-gradient-to-br from-primary/10 to-primary/[0.02] p-3 ring-1 ring-primary/20 transition-shadow hover:shadow-[0_0_18px_-4px_hsl(var(--primary)/0.5)] hover:ring-primary/40"
        >
          <LogoMark size="1.75rem" />
          <div className="min-w-0">
            <div className="truncate text-xs font-bold text-on-surface">{t("sidebar.poweredBy")}</div>
            <div className="text-[0.6875rem] leading-snug text-muted-foreground">{t("sidebar.poweredByTagline")}</div>
          </div>
        </a>
      </div>
    </aside>
  );
}
