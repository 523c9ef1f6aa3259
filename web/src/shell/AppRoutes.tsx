import { lazy, type ReactElement } from "react";
import { Navigate, Route, Routes } from "react-router";
import { RouteErrorBoundary } from "../components/RouteErrorBoundary";
import { PlaceholderPage } from "../pages/PlaceholderPage";
import { AppShell } from "./AppShell";
import { NAV_ITEMS, SETTINGS_ITEM, type NavItem } from "./nav";

/**
 * The pro mode's pages, by route. A page that lives in its own module is loaded with
 * `lazy(() => import(...))` so it is fetched on its first visit; the shell's loading boundary
 * shows the spinner meanwhile.
 */
const byPath = new Map<string, NavItem>([...NAV_ITEMS, SETTINGS_ITEM].map((i) => [i.path, i]));
const placeholder = (path: string): ReactElement => <PlaceholderPage item={byPath.get(path)!} />;
const HealthCheckPage = lazy(() => import("../pages/health/HealthCheckPage"));

const SettingsPage = lazy(() => import("../pages/settings/SettingsPage"));
const TerminalPage = lazy(() => import("../pages/terminal/TerminalPage"));
const ToolsPage = lazy(() => import("../pages/tools/ToolsPage"));
const MtrPage = lazy(() => import("../pages/path/MtrPage"));
const DiagnosticsPage = lazy(() => import("../pages/diagnostics/DiagnosticsPage"));

export const PAGE_ROUTES: ReadonlyArray<{ path: string; element: ReactElement }> = [
  { path: "path", element: <MtrPage /> },
  { path: "speed", element: placeholder("/speed") },
  { path: "video", element: placeholder("/video") },
  { path: "discovery", element: placeholder("/discovery") },
  { path: "diagnostics", element: <DiagnosticsPage /> },
  { path: "scan", element: placeholder("/scan") },
  { path: "devices", element: placeholder("/devices") },
  { path: "topology", element: placeholder("/topology") },
  { path: "tools", element: <ToolsPage /> },
  { path: "terminal", element: <TerminalPage /> },
  { path: "inbox", element: placeholder("/inbox") },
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
