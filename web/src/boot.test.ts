import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

// The page's start files, as text.
const files = import.meta.glob<string>(["/index.html", "/public/theme-init.js"], {
  query: "?raw",
  import: "default",
  eager: true,
});
const themeInit = files["/public/theme-init.js"];
const indexHtml = files["/index.html"];

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.classList.remove("dark");
});

describe("start page", () => {
  it.each([
    [null, false],
    ["dark", true],
    ["light", false],
    ["Dark", false],
    ["throws", false],
  ])("theme script with stored %s: dark class %s, never an error", (stored, dark) => {
    if (stored === "throws")
      vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new Error("SecurityError");
      });
    else if (stored !== null) localStorage.setItem("vorlinde-theme", stored);
    expect(() => new Function(themeInit)()).not.toThrow();
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
  });

  it("loads the theme script as a blocking same-origin file before the module, with no inline script", () => {
    const doc = new DOMParser().parseFromString(indexHtml, "text/html");
    const scripts = [...doc.head.querySelectorAll("script")];
    expect(scripts.map((s) => [s.getAttribute("src"), s.getAttribute("type")])).toEqual([
      ["/theme-init.js", null],
      ["/src/main.tsx", "module"],
    ]);
    expect(scripts.every((s) => s.textContent === "" && !s.defer && !s.async)).toBe(true);
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.title).toBe("Vorlinde");
    expect(doc.body.innerHTML.trim()).toBe('<div id="root"></div>');
  });

  it("asks early only for font files that the page's font faces load, in the mode they load them", () => {
    const web = resolve(__dirname, "..");
    const loaded = new Set<string>();
    for (const [, sheet] of readFileSync(resolve(web, "src/fonts.css"), "utf8").matchAll(/@import "([^"]+)";/g)) {
      const file = resolve(web, "node_modules", sheet);
      for (const [, url] of readFileSync(file, "utf8").matchAll(/url\(([^)]+)\)/g)) loaded.add(resolve(dirname(file), url));
    }
    const doc = new DOMParser().parseFromString(indexHtml, "text/html");
    const preloads = [...doc.head.querySelectorAll('link[rel="preload"]')];
    expect(preloads.length).toBeGreaterThan(0);
    for (const link of preloads) {
      const file = resolve(web, "." + link.getAttribute("href"));
      expect([link.getAttribute("as"), link.getAttribute("crossorigin"), existsSync(file), loaded.has(file)]).toEqual([
        "font",
        "",
        true,
        true,
      ]);
    }
  });
});
