import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { LanguagePicker } from "./LanguagePicker";
import { useLocaleStore } from "../stores/localeStore";
import { LANGUAGES, type LocaleCode } from "../i18n/languages";

const NAMES = ["English", "Français", "Deutsch", "Italiano", "Español", "हिन्दी", "中文"];

function shownChoices() {
  const select = screen.getByRole("combobox") as HTMLSelectElement;
  return { select, names: [...select.options].map((o) => o.text) };
}

describe("LanguagePicker", () => {
  // The first render, before any effect has run, is what the window's first frame shows: a fresh
  // start with the language stored, rendered without effects.
  it.each(LANGUAGES.map((l, i) => [l.code, NAMES[i]]))(
    "at a start with %s stored, the first render already shows %s",
    async (code, name) => {
      localStorage.setItem("vorlinde-locale", code);
      vi.resetModules();
      const { LanguagePicker: Fresh } = await import("./LanguagePicker");
      const doc = new DOMParser().parseFromString(renderToStaticMarkup(<Fresh />), "text/html");
      const select = doc.querySelector("select")!;
      expect(select.value).toBe(code);
      expect(select.options[select.selectedIndex].text).toBe(name);
    },
  );

  it.each<LocaleCode>(["en", "de", "hi", "zh"])(
    "once shown, offers all seven languages under their own names with %s chosen",
    (code) => {
      useLocaleStore.setState({ locale: code });
      render(<LanguagePicker />);
      const { select, names } = shownChoices();
      expect(names).toEqual(NAMES);
      expect(select.value).toBe(code);
    },
  );

  it("a choice is stored and shown", () => {
    useLocaleStore.setState({ locale: "en" });
    render(<LanguagePicker />);
    fireEvent.change(shownChoices().select, { target: { value: "es" } });
    expect(useLocaleStore.getState().locale).toBe("es");
    expect(localStorage.getItem("vorlinde-locale")).toBe("es");
    expect(shownChoices().select.value).toBe("es");
  });
});
