import { describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { LanguagePicker } from "./LanguagePicker";
import { useLocaleStore } from "../stores/localeStore";
import type { LocaleCode } from "../i18n/languages";

const NAMES = ["English", "Français", "Deutsch", "Italiano", "Español", "हिन्दी", "中文"];

function shownChoices() {
  const select = screen.getByRole("combobox") as HTMLSelectElement;
  return { select, names: [...select.options].map((o) => o.text) };
}

describe("LanguagePicker", () => {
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
