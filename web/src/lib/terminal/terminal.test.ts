import { describe, expect, it } from "vitest";
import { withSetFromBase64 } from "../../test/base64Engine";
import { OutputDecoder, decodeBase64 } from "./base64";
import { backupFileName, backupSize, diffRows, orderSnapshots, toggleSelection } from "./backupDiff";
import { validateConnectionImport } from "./connectionImport";
import { hostKeyNotice } from "./notices";
import { commandLine, delayMs, stripCsi } from "./scripts";
import type { BackupRecord } from "./types";

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe("terminal output", () => {
  it("decodes padded Base64 to the exact bytes", () => {
    expect([...decodeBase64("AP8Kw6k=")]).toEqual([0, 255, 10, 0xc3, 0xa9]);
  });

  // The engine's own Base64 decoding into buffers used again, where it has it (WebKit does; this
  // test runtime may not), stood in for by a plain one.
  it.each([
    ["through a new array per event", async (run: () => void) => run()],
    ["through buffers used again event after event", withSetFromBase64],
  ])("decodes a stream of events %s to their exact bytes, whatever their sizes", async (_how, engine) => {
    await engine(() => {
      const long = Array.from({ length: 70_000 }, (_, i) => (i * 7) % 256);
      const events = [long, [0x61, 0xe2], [0x82], [0xac, 0x62], [], long.slice(0, 3000), [0x7a]];
      const d = new OutputDecoder();
      for (const e of events) {
        const data = d.take(b64(e));
        expect([...data]).toEqual(e);
        d.release(data);
      }
    });
  });

  it("never decodes into bytes still lent, and uses given-back buffers again", async () => {
    await withSetFromBase64(() => {
      const d = new OutputDecoder();
      const first = d.take(b64([0x61, 0x62, 0x63]));
      const second = d.take(b64([0x78, 0x79]));
      expect(first.buffer).not.toBe(second.buffer);
      expect([...first]).toEqual([0x61, 0x62, 0x63]);
      d.release(first);
      const third = d.take(b64([0x7a]));
      expect(third.buffer).toBe(first.buffer);
      expect([...second]).toEqual([0x78, 0x79]);
      expect([...third]).toEqual([0x7a]);
      expect(() => d.take("not base64!")).toThrow();
    });
  });

  it.each([
    [
      "new",
      { status: "new", host: "sw1:22", got: "SHA256:abc" },
      "\x1b[90m✓ host key pinned for sw1:22 — SHA256:abc\x1b[0m\r\n",
    ],
    [
      "changed",
      { status: "changed", host: "sw1:22", expected: "SHA256:old", got: "SHA256:new" },
      "\r\n\x1b[31m⚠ HOST KEY CHANGED for sw1:22 — refusing (possible MITM)\x1b[0m\r\n" +
        "\x1b[31m  expected SHA256:old\x1b[0m\r\n\x1b[31m  received SHA256:new\x1b[0m\r\n",
    ],
    [
      "store-reset",
      { status: "store-reset", host: "sw1:22", got: "SHA256:abc" },
      "\r\n\x1b[33m⚠ host key store was unreadable and has been reset — previous pins lost\x1b[0m\r\n" +
        "\x1b[33m  verify this fingerprint before trusting sw1:22: SHA256:abc\x1b[0m\r\n",
    ],
    [
      "pin-failed",
      { status: "pin-failed", host: "sw1:22", got: "SHA256:abc" },
      "\r\n\x1b[33m⚠ could not save the host key pin for sw1:22 — change detection is disabled until this is fixed\x1b[0m\r\n",
    ],
  ])("host-key notice %s", (_n, payload, text) => {
    expect(hostKeyNotice(payload)).toBe(text);
  });
});

describe("script rules", () => {
  it.each([
    ["300", 300],
    ["250ms", 250],
    ["  40", 40],
    ["abc", 0],
    ["", 0],
    ["-5", 0],
  ])("delay %j waits %i ms", (value, ms) => expect(delayMs(value)).toBe(ms));

  it.each([
    ["show version", "show version\n"],
    ["reload\r", "reload\r"],
    ["exit\n", "exit\n"],
    ["", "\n"],
  ])("command %j is written as %j", (send, line) => expect(commandLine(send)).toBe(line));

  it("strips colour and cursor sequences only", () => {
    expect(stripCsi("\x1b[1;32mR1\x1b[0m#\x1b[K")).toBe("R1#");
    expect(stripCsi("a\x1b]0;title\x07b")).toBe("a\x1b]0;title\x07b");
  });
});

describe("backup comparison", () => {
  const snap = (id: string, createdAt: number, configText = ""): BackupRecord => ({ id, connectionId: "c1", createdAt, configText });

  it("numbers old and new lines through added, removed and unchanged parts", () => {
    expect(diffRows("hostname a\nvlan 10\n\nend\n", "hostname b\nvlan 10\n\nvlan 20\nend\n")).toEqual([
      { type: "del", text: "hostname a", oldNo: 1 },
      { type: "add", text: "hostname b", newNo: 1 },
      { type: "ctx", text: "vlan 10", oldNo: 2, newNo: 2 },
      { type: "ctx", text: "", oldNo: 3, newNo: 3 },
      { type: "add", text: "vlan 20", newNo: 4 },
      { type: "ctx", text: "end", oldNo: 4, newNo: 5 },
    ]);
  });

  it("two identical snapshots give only unchanged rows", () => {
    const rows = diffRows("a\nb", "a\nb");
    expect(rows.every((r) => r.type === "ctx")).toBe(true);
    expect(rows).toHaveLength(2);
  });

  it.each([
    ["older first", [snap("1", 100), snap("2", 200)], ["1", "2"]],
    ["older second", [snap("2", 200), snap("1", 100)], ["1", "2"]],
    ["equal times: the second selected is the baseline", [snap("1", 100), snap("2", 100)], ["2", "1"]],
  ] as const)("baseline: %s", (_n, [a, b], ids) => {
    expect(orderSnapshots(a, b).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    [[], "a", ["a"]],
    [["a"], "b", ["a", "b"]],
    [["a", "b"], "c", ["b", "c"]],
    [["a", "b"], "a", ["b"]],
  ])("selection %j + %s = %j", (before, id, after) => expect(toggleSelection(before, id)).toEqual(after));

  it.each([
    // 00:30 at UTC+2 is 22:30 UTC the day before.
    ["Core switch", Date.UTC(2024, 2, 9, 22, 30) / 1000, "Core switch_config_2024-03-09.txt"],
    [undefined, Date.UTC(2024, 0, 1, 0, 0) / 1000, "backup_config_2024-01-01.txt"],
  ])("download name for %s", (name, createdAt, file) => expect(backupFileName(name, createdAt)).toBe(file));

  it("sizes in kilobytes with one decimal", () => {
    expect(backupSize("x".repeat(1536))).toBe("1.5 KB");
    expect(backupSize("")).toBe("0.0 KB");
  });
});

describe("received connection profiles", () => {
  const good = { name: "Core", protocol: "ssh", host: "10.0.0.1", port: 22, username: "", authKind: "key" };

  it("keeps the six profile fields and drops the rest, reading a port given as text", () => {
    expect(validateConnectionImport([{ ...good, id: "x", hasSecret: true, port: "2222" }])).toEqual({
      ok: [{ ...good, port: 2222 }],
    });
  });

  it.each([
    ["not a list", { a: 1 }, "Imported data must be an array of connections"],
    ["201 records", Array(201).fill(good), "Too many connections (max 200)"],
    ["a record that is not an object", [good, 5], "record 1 is not an object"],
    ["an unknown protocol", [{ ...good, protocol: "rdp" }], 'record 0: unknown protocol "rdp"'],
    ["a protocol that is not text", [{ ...good, protocol: 1 }], '"protocol" must be a string'],
    ["an unknown authKind", [{ ...good, authKind: "otp" }], 'record 0: unknown authKind "otp"'],
    ["port 0", [{ ...good, port: 0 }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["port 22.5", [{ ...good, port: 22.5 }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["a blank port text", [{ ...good, port: " " }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["a blank name", [{ ...good, name: "  " }], 'record 0: "name" must not be empty'],
    ["a long host", [{ ...good, host: "h".repeat(256) }], 'record 0: "host" exceeds 255 characters'],
    ["a missing username", [{ ...good, username: undefined }], 'record 0: "username" must be a string'],
  ])("refuses %s", (_n, data, error) => {
    expect(validateConnectionImport(data)).toEqual({ error });
  });

  it("accepts exactly 200 records", () => {
    const r = validateConnectionImport(Array(200).fill(good));
    expect("ok" in r && r.ok.length).toBe(200);
  });
});
