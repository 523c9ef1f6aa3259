import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  delete window.__VORLINDE_IPC__;
  window.localStorage.clear();
});
