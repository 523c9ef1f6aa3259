import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import "./index.css";
import "./i18n";
import "./stores/themeStore";
import "./stores/modeStore";
import "./stores/localeStore";
import { attachMtrListeners } from "./stores/mtrStore";
// The terminal store binds the vault idle lock and the health check's device fixes when loaded.
import "./stores/terminalStore";
import { App } from "./App";

// The path trace listens to its events for the life of the interface.
void attachMtrListeners();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
