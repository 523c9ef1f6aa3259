import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// findBy*/waitFor wait up to 15 s: lazily loaded pages and language chunks arrive late on a busy
// machine, and a bound that is never reached costs a passing test nothing.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  delete window.__VORLINDE_IPC__;
  window.localStorage.clear();
});
