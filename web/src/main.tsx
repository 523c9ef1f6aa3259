import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./index.css";
import { i18nReady } from "./i18n";
import "./stores/themeStore";
import "./stores/modeStore";
import "./stores/localeStore";
import { attachMtrListeners } from "./stores/mtrStore";
import { connectBeam } from "./components/beam/connect";
import { attachDiscoveryListeners } from "./stores/discoveryStore";
// The terminal stores bind the vault idle lock and the health check's device fixes when loaded.
import "./stores/terminal/deviceFixes";
import "./stores/speedTestStore";
import { App } from "./App";

// The path trace and the switch capture listen to their events for the life of the interface.
void attachMtrListeners();
// The Health Check shares and receives through Beam.
connectBeam();
void attachDiscoveryListeners();

// The chosen language's texts come first, so the first paint is already in that language.
await i18nReady;
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
