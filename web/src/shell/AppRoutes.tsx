import { lazy, type ReactElement } from "react";
import { Navigate, Route, Routes } from "react-router";
import { RouteErrorBoundary } from "../components/RouteErrorBoundary";
import { HealthCheckPage } from "../pages/health";
import SpeedTest from "../pages/speed/SpeedTest";
import VideoCheck from "../pages/video/VideoCheck";
import { AppShell } from "./AppShell";

/**
 * The pro mode's pages, by route. The Health Check (the index page, shared with the guided home)
 * comes with the main module and shows at once; a page that lives in its own module is loaded
 * with `lazy(() => import(...))` so it is fetched on its first visit, and the shell's loading
 * boundary shows the spinner meanwhile. The Speed Test and the Video Check come with the main
 * module too (the guided home shows them as tabs) and show at once.
 */
const SettingsPage = lazy(() => import("../pages/settings/SettingsPage"));
const TerminalPage = lazy(() => import("../pages/terminal/TerminalPage"));
const ToolsPage = lazy(() => import("../pages/tools/ToolsPage"));
const MtrPage = lazy(() => import("../pages/path/MtrPage"));
const DiagnosticsPage = lazy(() => import("../pages/diagnostics/DiagnosticsPage"));
const InboxPage = lazy(() => import("../pages/inbox/InboxPage"));
const DiscoveryPage = lazy(() => import("../pages/discovery/DiscoveryPage"));
const LanScanPage = lazy(() => import("../pages/scan/LanScanPage"));
const TopologyPage = lazy(() => import("../pages/topology/TopologyPage"));
const DevicesPage = lazy(() => import("../pages/devices/DevicesPage"));

export const PAGE_ROUTES: ReadonlyArray<{ path: string; element: ReactElement }> = [
  { path: "path", element: <MtrPage /> },
  { path: "speed", element: <SpeedTest /> },
  { path: "video", element: <VideoCheck /> },
  { path: "discovery", element: <DiscoveryPage /> },
  { path: "diagnostics", element: <DiagnosticsPage /> },
  { path: "scan", element: <LanScanPage /> },
  { path: "devices", element: <DevicesPage /> },
  { path: "topology", element: <TopologyPage /> },
  { path: "tools", element: <ToolsPage /> },
  { path: "terminal", element: <TerminalPage /> },
  { path: "inbox", element: <InboxPage /> },
  { path: "settings", element: <SettingsPage /> },
];

export function AppRoutes() {
  return (
    <Routes>
      <Route element={<AppShell />}>
        <Route index element={<RouteErrorBoundary>{<HealthCheckPage />}</RouteErrorBoundary>} />
        {PAGE_ROUTES.map((r) => (
          <Route key={r.path} path={r.path} element={<RouteErrorBoundary key={r.path}>{r.element}</RouteErrorBoundary>} />
        ))}
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
