import { EmptyState } from "../components/ui/layout";
import type { NavItem } from "../shell/nav";

/** Stands at a route whose page has not been built into this version yet. */
export function PlaceholderPage({ item }: { item: NavItem }) {
  const Icon = item.icon;
  return (
    <div className="flex h-full items-center justify-center" data-placeholder={item.path}>
      <EmptyState icon={<Icon />} title={item.label} description={item.description} />
    </div>
  );
}
