import { Suspense } from "react";
import { Outlet } from "react-router";
import { useInterfaceStore } from "../stores/interfaceStore";
import { NpcapBanner } from "./NpcapBanner";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";

export function RouteFallback() {
  return (
    <div className="flex h-full items-center justify-center" role="status">
      <span className="size-6 animate-spin rounded-full border-2 border-primary/30 border-t-primary" />
    </div>
  );
}

export function AppShell() {
  const npcapAvailable = useInterfaceStore((s) => s.npcapAvailable);
  return (
    <div className="flex h-full w-full overflow-hidden">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <TopBar />
        {!npcapAvailable && <NpcapBanner />}
        <main className="relative min-h-0 flex-1 overflow-hidden">
          <div className="ambient-app no-print pointer-events-none absolute inset-x-0 top-0 h-72" aria-hidden="true" />
          <div className="relative h-full">
            <Suspense fallback={<RouteFallback />}>
              <Outlet />
            </Suspense>
          </div>
        </main>
      </div>
    </div>
  );
}
