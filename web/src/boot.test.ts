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
});
