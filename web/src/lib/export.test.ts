import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc } from "../test/fakeIpc";
import { csvCell, toCsv } from "./csv";
import { CLIPBOARD_BLOCKED, copyText, printPage, reportStamp, safeFileName, saveTextFile } from "./export";

afterEach(() => vi.useRealTimers());

describe("csv", () => {
  it("writes every cell quoted, rows joined by CR LF, no final line break", () => {
    expect(toCsv(["a", "b"], [[1, 'say "hi"']])).toBe('"a","b"\r\n"1","say ""hi"""');
  });

  it.each([
    ["=SUM(A1)", `"'=SUM(A1)"`],
    ["+1", `"'+1"`],
    ["@cmd", `"'@cmd"`],
    ["\tx", `"'\tx"`],
    ["\rx", `"'\rx"`],
    [-5, `"'-5"`],
    [null, `""`],
    [undefined, `""`],
    [true, `"true"`],
    [3.5, `"3.5"`],
    ["\nline", `"\nline"`],
    ["a,b", `"a,b"`],
  ])("csvCell(%j) is %s", (value, expected) => {
    expect(csvCell(value)).toBe(expected);
  });
});

describe("file names", () => {
  it.each([
    ["10.0.0.1", "10.0.0.1"],
    ["host:8080/path", "host_8080_path"],
    ["my router", "my_router"],
    ["a\\b*c?é", "a_b_c__"],
    ["fe80::1%eth0", "fe80__1_eth0"],
  ])("safeFileName(%j) is %j", (text, expected) => {
    expect(safeFileName(text)).toBe(expected);
  });

  it("stamps reports in UTC to the minute", () => {
    expect(reportStamp(new Date(Date.UTC(2024, 0, 5, 7, 9, 59)))).toBe("2024-01-05-07-09");
  });
});

describe("saving, copying and printing", () => {
  it("inside the desktop app saves through the backend and passes its answer", async () => {
    const ipc = installFakeIpc({ save_text_file: () => false });
    await expect(saveTextFile("r.md", "# x", "text/markdown;charset=utf-8")).resolves.toBe(false);
    expect(ipc.calls).toEqual([{ cmd: "save_text_file", args: { filename: "r.md", contents: "# x" } }]);
  });

  it("in the preview downloads a blob under the given name and releases it after 10 s", async () => {
    vi.useFakeTimers();
    const created = vi.fn(() => "blob:x");
    const revoked = vi.fn();
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: revoked });
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    await expect(saveTextFile("mtr-10.0.0.1.csv", "a,b", "text/csv;charset=utf-8")).resolves.toBe(true);
    expect(clicked).toEqual(["mtr-10.0.0.1.csv"]);
    expect((created.mock.calls[0] as unknown as [Blob])[0].type).toBe("text/csv;charset=utf-8");
    expect(document.querySelector("a[download]")).toBeNull();
    vi.advanceTimersByTime(9_999);
    expect(revoked).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoked).toHaveBeenCalledWith("blob:x");
  });

  it("copyText in the preview falls back to a selection copy and reports a blocked one", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error("denied")) },
    });
    const exec = vi.fn(() => true);
    Object.assign(document, { execCommand: exec });
    await expect(copyText("hello")).resolves.toBeUndefined();
    expect(exec).toHaveBeenCalledWith("copy");
    expect(document.querySelector("textarea")).toBeNull();
    exec.mockReturnValue(false);
    await expect(copyText("hello")).rejects.toThrow(CLIPBOARD_BLOCKED);
  });

  it("copyText inside the desktop app uses the backend", async () => {
    const ipc = installFakeIpc({ copy_text: () => null });
    await copyText("x");
    expect(ipc.calls).toEqual([{ cmd: "copy_text", args: { text: "x" } }]);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", true],
  ])("printPage on %s asks the backend: %s", async (ua, viaBackend) => {
    const ipc = installFakeIpc({ print_page: () => null });
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(ua);
    const print = vi.spyOn(window, "print").mockImplementation(() => {});
    await printPage();
    expect(ipc.calls.some((c) => c.cmd === "print_page")).toBe(viaBackend);
    expect(print).toHaveBeenCalledTimes(viaBackend ? 0 : 1);
  });
});
