import {
  createContext,
  useContext,
  useState,
  type HTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { cn } from "../../lib/cn";

interface TabsContextValue {
  selected: string;
  select: (value: string) => void;
}

const TabsContext = createContext<TabsContextValue | null>(null);

function useTabs(): TabsContextValue {
  const ctx = useContext(TabsContext);
  if (!ctx) throw new Error("Tabs components must be used within <Tabs>");
  return ctx;
}

export interface TabsProps extends Omit<HTMLAttributes<HTMLDivElement>, "onChange" | "defaultValue"> {
  /** When given, the set is controlled: it shows this value whatever is clicked. */
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  children: ReactNode;
}

export function Tabs({ value, defaultValue = "", onValueChange, children, ...props }: TabsProps) {
  const [own, setOwn] = useState(defaultValue);
  const selected = value ?? own;
  const select = (next: string) => {
    if (value === undefined) setOwn(next);
    onValueChange?.(next);
  };
  return (
    <TabsContext.Provider value={{ selected, select }}>
      <div {...props}>{children}</div>
    </TabsContext.Provider>
  );
}

const NAV_KEYS = new Set(["ArrowLeft", "ArrowRight", "Home", "End"]);

export function TabList({ className, children, onKeyDown, ...props }: HTMLAttributes<HTMLDivElement>) {
  useTabs();
  const handleKey = (e: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(e);
    if (!NAV_KEYS.has(e.key)) return;
    const tabs = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="tab"]'));
    if (tabs.length === 0) return;
    const current = tabs.indexOf(document.activeElement as HTMLButtonElement); // -1: none focused
    const last = tabs.length - 1;
    let target: number;
    if (e.key === "Home") target = 0;
    else if (e.key === "End") target = last;
    else if (e.key === "ArrowLeft") target = current <= 0 ? last : current - 1;
    else target = current === -1 || current === last ? 0 : current + 1;
    e.preventDefault();
    tabs[target].focus();
    tabs[target].click();
  };
  return (
    <div
      role="tablist"
      className={cn("flex gap-8 border-b border-border/60", className)}
      onKeyDown={handleKey}
      {...props}
    >
      {children}
    </div>
  );
}

export interface TabProps extends HTMLAttributes<HTMLButtonElement> {
  value: string;
}

export function Tab({ value, className, children, onClick, ...props }: TabProps) {
  const { selected, select } = useTabs();
  const active = selected === value;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      onClick={(e) => {
        onClick?.(e);
        select(value);
      }}
      className={cn(
        "-mb-px inline-flex items-center gap-2 border-b-2 py-2.5 text-sm transition-colors [&_svg]:size-4",
        active
          ? "border-primary font-semibold text-primary"
          : "border-transparent font-medium text-on-surface-variant hover:text-on-surface",
        className,
      )}
      {...props}
    >
      {children}
    </button>
  );
}

export interface TabPanelProps extends HTMLAttributes<HTMLDivElement> {
  value: string;
}

/** Mounts on first selection, then stays mounted (hidden) so a running tool keeps its state. */
export function TabPanel({ value, className, children, ...props }: TabPanelProps) {
  const { selected } = useTabs();
  const active = selected === value;
  const [seen, setSeen] = useState(active);
  if (active && !seen) setSeen(true);
  if (!seen && !active) return null;
  return (
    <div role="tabpanel" hidden={!active} className={cn(active && "animate-fade-in", className)} {...props}>
      {children}
    </div>
  );
}
