import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

async function freshTheme() {
  vi.resetModules();
  return import("./themeStore");
}

function blockStorage() {
  vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
    throw new Error("SecurityError");
  });
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new Error("SecurityError");
  });
}

beforeEach(() => document.documentElement.classList.remove("dark"));
afterEach(() => vi.restoreAllMocks());

describe("ThemeStore", () => {
  it.each([
    [null, "light"],
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["purple", "light"],
  ])("stored %s starts %s and applies it to the document", async (stored, expected) => {
    if (stored !== null) localStorage.setItem("vorlinde-theme", stored);
    const { useThemeStore } = await freshTheme();
    expect(useThemeStore.getState().theme).toBe(expected);
    expect(document.documentElement.classList.contains("dark")).toBe(expected === "dark");
  });

  it("toggle stores the new theme and switches the class", async () => {
    localStorage.setItem("vorlinde-theme", "Dark");
    const { useThemeStore } = await freshTheme();
    useThemeStore.getState().toggle();
    expect(localStorage.getItem("vorlinde-theme")).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    useThemeStore.getState().toggle();
    expect(localStorage.getItem("vorlinde-theme")).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("with storage that throws: light, the toggle still switches, nothing is stored", async () => {
    blockStorage();
    const { useThemeStore } = await freshTheme();
    expect(useThemeStore.getState().theme).toBe("light");
    useThemeStore.getState().toggle();
    expect(useThemeStore.getState().theme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    vi.restoreAllMocks();
    expect(localStorage.getItem("vorlinde-theme")).toBeNull();
  });
});

describe("ModeStore", () => {
  it.each([
    [null, "guided"],
    ["pro", "pro"],
    ["guided", "guided"],
    ["PRO", "guided"],
  ])("stored %s starts %s", async (stored, expected) => {
    if (stored !== null) localStorage.setItem("vorlinde-mode", stored);
    vi.resetModules();
    const { useModeStore } = await import("./modeStore");
    expect(useModeStore.getState().mode).toBe(expected);
  });

  it("setMode stores at once; a blocked storage is ignored", async () => {
    vi.resetModules();
    const { useModeStore } = await import("./modeStore");
    useModeStore.getState().setMode("pro");
    expect(localStorage.getItem("vorlinde-mode")).toBe("pro");
    blockStorage();
    expect(() => useModeStore.getState().setMode("guided")).not.toThrow();
    expect(useModeStore.getState().mode).toBe("guided");
  });
});

describe("LocaleStore and the translation set-up", () => {
  it.each([
    [null, "en", "Copy"],
    ["de", "de", "Kopieren"],
    ["pt", "en", "Copy"],
    ["zh", "zh", "复制"],
    // A regional code is none of the seven either: English, as the picker says.
    ["de-AT", "en", "Copy"],
  ])("stored %s: picker shows %s, texts %s", async (stored, locale, copyText) => {
    if (stored !== null) localStorage.setItem("vorlinde-locale", stored);
    vi.resetModules();
    const { default: i18n, i18nReady } = await import("../i18n");
    const { useLocaleStore } = await import("./localeStore");
    await i18nReady;
    expect(useLocaleStore.getState().locale).toBe(locale);
    expect(i18n.t("copyButton.title")).toBe(copyText);
  });

  it("setLocale stores the code and switches the texts without reload", async () => {
    localStorage.setItem("vorlinde-locale", "pt");
    vi.resetModules();
    const { default: i18n } = await import("../i18n");
    const { useLocaleStore } = await import("./localeStore");
    // The French texts are a chunk of their own: wait for the switch itself, however long the
    // chunk takes on a busy machine, not for a fixed time.
    const switched = new Promise<void>((resolve) => {
      const onChange = (lng: string) => lng === "fr" && (i18n.off("languageChanged", onChange), resolve());
      i18n.on("languageChanged", onChange);
    });
    useLocaleStore.getState().setLocale("fr");
    expect(localStorage.getItem("vorlinde-locale")).toBe("fr");
    await switched;
    expect(i18n.t("copyButton.title")).toBe("Copier");
    expect(i18n.language).toBe("fr");
  });
});
