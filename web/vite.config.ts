/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    // Fonts and images must come from the app's own origin: never inline them as data URLs.
    assetsInlineLimit: 0,
    // The production policy allows no inline script; keep every script an external file.
    modulePreload: { polyfill: false },
    target: "es2022",
    rolldownOptions: {
      output: {
        // One chunk per language beside English (which is in the main script), loaded when chosen.
        manualChunks(id: string) {
          const lang = /\/locales\/([^/]+)\//.exec(id)?.[1];
          return lang && lang !== "en" ? `locale-${lang}` : undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Render tests of whole pages share the machine with the backend build: generous limits, so a
    // busy machine never fails a correct test.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
