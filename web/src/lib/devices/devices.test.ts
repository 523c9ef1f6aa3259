import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeIpc } from "../../test/fakeIpc";
import {
  attachDevicesListeners,
  MESSAGE_LOG_LIMIT,
  resetDevicesStoreForTests,
  TRANSFER_LOG_LIMIT,
  useDevicesStore,
} from "../../stores/devicesStore";
import { filterMessages, formatSize, parsePortText, severityTone, splitOids } from "./format";
import { parseSnmpRows, parseSyslogMessage, parseTransfer, type SyslogMessage, type TransferEvent } from "./records";

const transfer = (filename: string): TransferEvent => ({
  filename,
  direction: "read",
  peer: "10.0.0.9:50000",
  bytes: 0,
  status: "start",
  error: null,
});
const message = (severity: number | null, text = "m"): SyslogMessage => ({
  facility: null,
  facilityName: null,
  severity,
  severityName: null,
  timestamp: null,
  host: null,
  message: text,
  raw: text,
});

describe("device tool formats", () => {
  it.each([
    ["6900", 6900],
    ["1", 1],
    ["65535", 65535],
    [" 514", 514],
    ["6900abc", 6900],
    ["0", null],
    ["65536", null],
    ["-1", null],
    ["abc", null],
    ["", null],
  ])("port text %j reads as %s", (text, port) => {
    expect(parsePortText(text)).toBe(port);
  });

  it.each([
    ["1.3.6.1.2.1.1.1.0", ["1.3.6.1.2.1.1.1.0"]],
    [" 1.3.6.1.2.1.1.1.0 , , 1.3.6.1.2.1.1.5.0,", ["1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.5.0"]],
    [" , ", []],
  ])("OID list %j", (text, oids) => {
    expect(splitOids(text)).toEqual(oids);
  });

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
  ])("size %i is %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });

  it.each([
    [null, "muted"],
    [0, "destructive"],
    [3, "destructive"],
    [4, "warning"],
    [5, "info"],
    [6, "muted"],
    [7, "muted"],
  ])("severity %s has the %s tone", (severity, tone) => {
    expect(severityTone(severity)).toBe(tone);
  });

  it.each([
    [7, [null, 0, 3, 4, 5, 6, 7]],
    [5, [null, 0, 3, 4, 5]],
    [4, [null, 0, 3, 4]],
    [3, [null, 0, 3]],
  ])("filter limit %i lets through %j", (limit, passing) => {
    const all = [null, 0, 3, 4, 5, 6, 7].map((s) => message(s));
    expect(filterMessages(all, limit).map((m) => m.severity)).toEqual(passing);
  });
});

describe("received device records", () => {
  it("keeps SNMP rows in order and shows odd values as text", () => {
    expect(
      parseSnmpRows([
        { oid: "1.3.6.1.2.1.1.5.0", name: "sysName", type: "OctetString", value: "<b>core</b>" },
        { oid: "1.3.6.1.2.1.1.3.0", name: null, type: "TimeTicks", value: 12345 },
        { name: "no oid" },
        "junk",
      ]),
    ).toEqual([
      { oid: "1.3.6.1.2.1.1.5.0", name: "sysName", type: "OctetString", value: "<b>core</b>" },
      { oid: "1.3.6.1.2.1.1.3.0", name: null, type: "TimeTicks", value: "12345" },
    ]);
    expect(parseSnmpRows(null)).toEqual([]);
  });

  it.each([
    [{ filename: "a.bin", direction: "read", peer: "p", bytes: 10, status: "done", error: null }, { direction: "read", bytes: 10 }],
    [{ filename: "a.bin", direction: "write", peer: "p", bytes: -5, status: "error", error: "denied" }, { bytes: 0, error: "denied" }],
    [{ filename: "a.bin", peer: "p", status: "start" }, { direction: "write", bytes: 0, error: null }],
    [{ peer: "p", status: "start" }, null],
    [null, null],
  ])("transfer %j", (raw, expected) => {
    const parsed = parseTransfer(raw);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });

  it.each([
    [{ message: "up", severity: 5, facility: 23, raw: "<189>up" }, { severity: 5, facility: 23, raw: "<189>up" }],
    [{ message: "odd", severity: 9, facility: -1 }, { severity: null, facility: null, raw: "odd" }],
    [{ severity: 3 }, null],
  ])("syslog message %j", (raw, expected) => {
    const parsed = parseSyslogMessage(raw);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });
});

describe("DevicesStore", () => {
  const store = () => useDevicesStore.getState();
  beforeEach(() => resetDevicesStoreForTests());
  afterEach(() => resetDevicesStoreForTests());

  it("keeps the newest entries first, each with its own id, up to the limits", () => {
    const store = useDevicesStore.getState();
    for (let i = 0; i <= TRANSFER_LOG_LIMIT; i++) store.addTransfer(transfer(`f${i}`));
    for (let i = 0; i <= MESSAGE_LOG_LIMIT; i++) store.addMessages([message(6, `m${i}`)]);
    const { tftpTransfers, syslogMessages } = useDevicesStore.getState();
    expect(tftpTransfers).toHaveLength(TRANSFER_LOG_LIMIT);
    expect([tftpTransfers[0].filename, tftpTransfers.at(-1)!.filename]).toEqual([`f${TRANSFER_LOG_LIMIT}`, "f1"]);
    expect(syslogMessages).toHaveLength(MESSAGE_LOG_LIMIT);
    expect([syslogMessages[0].message, syslogMessages.at(-1)!.message]).toEqual([`m${MESSAGE_LOG_LIMIT}`, "m1"]);
    const ids = [...tftpTransfers, ...syslogMessages].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids[0]).toMatch(/^dev-\d+-\d+$/);
    expect(typeof tftpTransfers[0].ts).toBe("number");
  });

  // The page keeps exactly the newest 1,000 messages, however the frames split them.
  it.each([[[1001]], [[1000, 1]], [[1, 1000]], [[500, 500, 1]], [[999, 2]], [[3000]], [[1, 1, 1, 1, 1000]]])(
    "keeps exactly the newest 1,000 messages from frames of %j",
    (frames) => {
      let n = 0;
      for (const size of frames) store().addMessages(Array.from({ length: size }, () => message(6, `m${n++}`)));
      const kept = useDevicesStore.getState().syslogMessages.map((m) => m.message);
      expect(kept).toHaveLength(1000);
      expect([kept[0], kept[999]]).toEqual([`m${n - 1}`, `m${n - 1000}`]);
      expect(kept).toEqual(Array.from({ length: 1000 }, (_, k) => `m${n - 1 - k}`));
    },
  );

  it("takes each syslog event as one frame's list, oldest first, and keeps the newest", async () => {
    const ipc = installFakeIpc();
    await attachDevicesListeners();
    const frame = (from: number, to: number) =>
      Array.from({ length: to - from }, (_, k) => ({ ...message(6, `m${from + k}`), host: "sw1" }));
    ipc.emit("syslog://message", frame(0, 3));
    expect(useDevicesStore.getState().syslogMessages.map((m) => m.message)).toEqual(["m2", "m1", "m0"]);
    // Malformed entries are dropped one by one; a payload that is not a list is ignored.
    ipc.emit("syslog://message", [{ severity: 3 }, { ...message(3, "m3") }, null]);
    ipc.emit("syslog://message", message(6, "single"));
    expect(useDevicesStore.getState().syslogMessages.map((m) => m.message)).toEqual(["m3", "m2", "m1", "m0"]);
    // A frame larger than the list: only its newest messages stay, newest first.
    ipc.emit("syslog://message", frame(10, 10 + MESSAGE_LOG_LIMIT + 500));
    const kept = useDevicesStore.getState().syslogMessages;
    expect(kept).toHaveLength(MESSAGE_LOG_LIMIT);
    expect([kept[0].message, kept.at(-1)!.message]).toEqual([`m${MESSAGE_LOG_LIMIT + 509}`, "m510"]);
    expect(new Set(kept.map((m) => m.id)).size).toBe(MESSAGE_LOG_LIMIT);
    // The facility and severity names stay as the backend sent them, standard or not.
    ipc.emit("syslog://message", [
      { ...message(3, "named"), facility: 4, facilityName: "auth", severityName: "err" },
      { ...message(3, "odd"), facility: 4, facilityName: "local0", severityName: "ERR" },
    ]);
    expect(
      useDevicesStore
        .getState()
        .syslogMessages.slice(0, 2)
        .map((m) => [m.message, m.facility, m.facilityName, m.severity, m.severityName]),
    ).toEqual([
      ["odd", 4, "local0", 3, "ERR"],
      ["named", 4, "auth", 3, "err"],
    ]);
  });

  it("starts on the answered port, stops whatever the backend says, and leaves a failed start stopped", async () => {
    const ipc = installFakeIpc({
      tftp_start: () => 16900,
      tftp_stop: () => {
        throw "already stopped";
      },
      syslog_start: () => {
        throw "Failed to bind UDP :514: Permission denied — ports below 1024 need admin/root.";
      },
    });
    const store = useDevicesStore.getState();
    await store.startTftp("/srv/tftp", 6900, true);
    expect(ipc.calls.at(-1)).toEqual({ cmd: "tftp_start", args: { dir: "/srv/tftp", port: 6900, writable: true } });
    expect(useDevicesStore.getState()).toMatchObject({ tftpRunning: true, tftpPort: 16900 });
    await store.stopTftp();
    expect(useDevicesStore.getState()).toMatchObject({ tftpRunning: false, tftpPort: null });
    await expect(store.startSyslog(514)).rejects.toMatch(/ports below 1024/);
    expect(useDevicesStore.getState()).toMatchObject({ syslogRunning: false, syslogPort: null });
  });

  it("does nothing outside the desktop shell", async () => {
    await useDevicesStore.getState().startTftp("/srv/tftp", 6900, false);
    await useDevicesStore.getState().startSyslog(5140);
    expect(useDevicesStore.getState()).toMatchObject({ tftpRunning: false, syslogRunning: false });
  });
});
