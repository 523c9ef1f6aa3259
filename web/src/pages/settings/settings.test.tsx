import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import "../../i18n";
import { installFakeIpc, type CommandHandler } from "../../test/fakeIpc";
import { AppRoutes } from "../../shell/AppRoutes";
import { initialInterfaceState, useInterfaceStore } from "../../stores/interfaceStore";
import { useThemeStore } from "../../stores/themeStore";
import { SettingsPage } from "./SettingsPage";

function renderPage() {
  return render(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  );
}

/** The row (label + control) whose label is `label`. */
function row(label: string): HTMLElement {
  return screen.getByText(label).closest("div.flex.items-center.justify-between") as HTMLElement;
}

/** The calls a test made, without the check-link status every page render asks for. */
const asked = (ipc: { calls: { cmd: string; args: unknown }[] }) =>
  ipc.calls.filter((c) => c.cmd !== "plugin:deep-link|registration");

const reject = (text: string) => () => {
  throw text;
};

beforeEach(() => useThemeStore.getState().setTheme("light"));
afterEach(() => vi.restoreAllMocks());

describe("vault file buttons", () => {
  it.each<[string, "Export" | "Import", string, CommandHandler, string | null, boolean]>([
    ["export done", "Export", "vault_export_dialog", () => true, "Exported", false],
    ["export cancelled", "Export", "vault_export_dialog", () => false, null, false],
    ["export with no vault", "Export", "vault_export_dialog", reject("No vault to export yet"), "No vault to export yet", true],
    ["import done", "Import", "vault_import_dialog", () => true, "Imported — unlock with that vault's password", false],
    ["import cancelled", "Import", "vault_import_dialog", () => false, null, false],
    ["import of a foreign file", "Import", "vault_import_dialog", reject("Not a Vorlinde vault file"), "Not a Vorlinde vault file", true],
  ])("%s", async (_name, button, command, handler, message, isError) => {
    const ipc = installFakeIpc({ [command]: handler });
    renderPage();
    const r = row(`${button} vault`);
    const before = r.textContent;
    fireEvent.click(within(r).getByRole("button", { name: button }));
    await waitFor(() => expect(within(r).getByRole("button", { name: button })).toHaveProperty("disabled", false));
    expect(asked(ipc)).toEqual([{ cmd: command, args: {} }]);
    expect(r.textContent).toBe(before + (message ?? ""));
    expect(within(r).queryByRole("alert")?.textContent ?? null).toBe(isError ? message : null);
  });

  it("in the browser preview says the desktop app is needed and calls nothing", () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(screen.getAllByText("Available in the desktop app.")).toHaveLength(2);
  });
});

describe("update check", () => {
  const meta = { rid: 3, currentVersion: "0.1.53", version: "0.2.0" };

  it.each<[string, CommandHandler, string]>([
    ["no update", () => null, "Up to date"],
    ["a failing check", reject("Could not fetch the release manifest."), "Could not fetch the release manifest."],
  ])("%s", async (_name, check, text) => {
    installFakeIpc({ "plugin:updater|check": check });
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check for updates" })).toHaveProperty("disabled", false);
  });

  it("offers the found version, installs it and relaunches", async () => {
    const ipc = installFakeIpc({
      "plugin:updater|check": () => meta,
      "plugin:updater|download_and_install": () => null,
      "plugin:process|restart": () => null,
    });
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    fireEvent.click(await screen.findByRole("button", { name: "Install 0.2.0" }));
    await waitFor(() => expect(asked(ipc).at(-1)?.cmd).toBe("plugin:process|restart"));
    expect(asked(ipc).map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:updater|check", {}],
      ["plugin:updater|download_and_install", { rid: 3 }],
      ["plugin:process|restart", {}],
    ]);
  });

  it("an install failure shows its text and brings back Check for updates", async () => {
    let finish!: (v: unknown) => void;
    const ipc = installFakeIpc({
      "plugin:updater|check": () => meta,
      "plugin:updater|download_and_install": () => new Promise((_, fail) => (finish = fail)),
      "plugin:process|restart": () => null,
    });
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    fireEvent.click(await screen.findByRole("button", { name: "Install 0.2.0" }));
    expect(screen.getByRole("button", { name: "Installing…" })).toHaveProperty("disabled", true);
    await act(async () => finish("The update package's signature does not verify."));
    expect(screen.getByText("The update package's signature does not verify.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
    expect(ipc.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
  });

  it("in the browser preview says updates need the desktop app", () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(screen.getByText("Updates are available in the desktop app.")).toBeTruthy();
  });
});

describe("appearance", () => {
  it("Dark switches the whole interface and the top bar's toggle shows the sun", async () => {
    useInterfaceStore.setState(initialInterfaceState);
    render(
      <MemoryRouter initialEntries={["/settings"]}>
        <AppRoutes />
      </MemoryRouter>,
    );
    const dark = await screen.findByRole("button", { name: "Dark" });
    fireEvent.click(dark);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("vorlinde-theme")).toBe("dark");
    expect(dark.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Light" }).getAttribute("aria-pressed")).toBe("false");
    expect(document.querySelector('[data-icon="sun"]')).not.toBeNull();
  });
});

describe("check links", () => {
  it.each<[string, CommandHandler, string, boolean]>([
    ["registered at start", () => ({ registered: true, error: null }), "Registered", false],
    [
      "not registered on a full disk",
      () => ({ registered: false, error: "failed to write /home/u/.local/share/applications/x.desktop: No space left on device" }),
      "Not registered: failed to write /home/u/.local/share/applications/x.desktop: No space left on device",
      true,
    ],
  ])("%s", async (_name, handler, text, isError) => {
    installFakeIpc({ "plugin:deep-link|registration": handler });
    renderPage();
    const r = row("Check links");
    await waitFor(() => expect(r.textContent).toContain(text));
    expect(within(r).queryByRole("alert")?.textContent ?? null).toBe(isError ? text : null);
  });
});
