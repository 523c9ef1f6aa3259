import { describe, expect, it } from "vitest";
import { parseRelayMessage, type RelayMessage } from "./relay";
import { BEAM_WORDS, beamEnvelope, channelName, drawPasscode, readDiscoveredBeam, relayAddress, validateConnectionImport } from "./beam";

const SSH = { name: "core-sw", protocol: "ssh", host: "10.0.0.1", port: 22, username: "admin", authKind: "key" };

describe("passcodes", () => {
  it.each([
    ["four plain bytes", [0, 1, 2, 3], "cosmic-router-secure-packet"],
    ["bytes of 240 and up are thrown away", [240, 255, 0, 241, 41, 82, 123], "cosmic-router-secure-packet"],
    ["240 itself is thrown away, or the first word would be likelier", [240, 1, 2, 3, 4], "router-secure-packet-switch"],
    ["a repeated word is drawn again", [0, 40, 80, 39, 39, 5, 6], "cosmic-bypass-server-client"],
    ["239 is the last byte used", [239, 200, 1, 2], "bypass-cosmic-router-secure"],
  ] as Array<[string, number[], string]>)("%s", (_name, bytes, passcode) => {
    const next = bytes[Symbol.iterator]();
    expect(drawPasscode(() => next.next().value!)).toBe(passcode);
  });

  it("always draws four different words of the list", () => {
    for (let i = 0; i < 200; i++) {
      const words = drawPasscode().split("-");
      expect(new Set(words).size).toBe(4);
      for (const w of words) expect(BEAM_WORDS).toContain(w);
    }
  });

  it("names the relay channel by the passcode's digest", async () => {
    expect(await channelName("cosmic-router-secure-packet")).toBe("a351509114e95ef7");
    expect(relayAddress("0123456789abcdef", "relay.test")).toBe("wss://relay.test/wss/v2/1/0123456789abcdef/");
    expect(JSON.parse(beamEnvelope("diagnostics", '{"a":[1]}'))).toEqual({ type: "diagnostics", data: { a: [1] } });
  });
});

describe("announcements", () => {
  it.each([
    [{ ip: "192.168.1.5", name: "Engineers-Subnet-Node", port: 40000 }, true],
    [{ ip: "192.168.1.5", name: "n", port: 0 }, false],
    [{ ip: "192.168.1.5", name: "n", port: 70000 }, false],
    [{ ip: "192.168.1.5", name: "n", port: "22" }, false],
    [{ ip: "192.168.1.5", name: "", port: 22 }, false],
    [{ ip: 5, name: "n", port: 22 }, false],
    [null, false],
  ])("%j is %s", (raw, ok) => {
    expect(readDiscoveredBeam(raw) !== null).toBe(ok);
  });
});

describe("validateConnectionImport", () => {
  it("keeps the known fields and reads a port given as text", () => {
    const result = validateConnectionImport([{ ...SSH, port: "22", secret: "hunter2", id: 9 }, { ...SSH, protocol: "telnet", authKind: "none", username: "" }]);
    expect(result).toEqual({ ok: [SSH, { ...SSH, protocol: "telnet", authKind: "none", username: "" }] });
  });

  it.each([
    ["an object", { a: 1 }, "Imported data must be an array of connections"],
    ["201 records", Array(201).fill(SSH), "Too many connections (max 200)"],
    ["a record that is a text", [SSH, "x"], "record 1 is not an object"],
    ["an unknown protocol", [{ ...SSH, protocol: "rdp" }], 'record 0: unknown protocol "rdp"'],
    ["a numeric protocol", [{ ...SSH, protocol: 22 }], '"protocol" must be a string'],
    ["an unknown auth kind", [{ ...SSH, authKind: "token" }], 'record 0: unknown authKind "token"'],
    ["a blank name", [{ ...SSH, name: "  " }], 'record 0: "name" must not be empty'],
    ["a long host", [{ ...SSH, host: "h".repeat(256) }], 'record 0: "host" exceeds 255 characters'],
    ["port 0", [{ ...SSH, port: 0 }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["port 22.5", [{ ...SSH, port: 22.5 }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["a blank port text", [{ ...SSH, port: " " }], 'record 0: "port" must be an integer between 1 and 65535'],
    ["a numeric user name", [SSH, { ...SSH, username: 7 }], 'record 1: "username" must be a string'],
  ])("refuses %s", (_name, data, error) => {
    expect(validateConnectionImport(data)).toEqual({ error });
  });
});

describe("relay messages", () => {
  it.each<[string, string, RelayMessage | null]>([
    ["ready", '{"action":"ready"}', { action: "ready" }],
    ["success", '{"action":"success","extra":1}', { action: "success" }],
    ["a payload", '{"action":"payload","data":"c2VhbGVk"}', { action: "payload", data: "c2VhbGVk" }],
    ["a payload whose data is not text", '{"action":"payload","data":7}', { action: "payload", data: "7" }],
    ["another action", '{"action":"hello"}', null],
    ["a list", '[{"action":"ready"}]', null],
    ["a bare value", "42", null],
  ])("%s", (_name, text, message) => {
    expect(parseRelayMessage(text)).toEqual(message);
  });

  it("text that is not JSON throws, so a receiver can name it", () => {
    expect(() => parseRelayMessage("{broken")).toThrow();
  });
});
