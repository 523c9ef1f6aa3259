import { describe, expect, it } from "vitest";
import { computeDigests, md5Hex, transform, type Codec } from "./codecs";

const enc = (s: string) => new TextEncoder().encode(s);

describe("codecs", () => {
  it.each<[Codec, string, string]>([
    ["base64", "héllo ✓", "aMOpbGxvIOKckw=="],
    ["url", "a b&c=d/é!'()*", "a%20b%26c%3Dd%2F%C3%A9!'()*"],
    ["hex", "Hi é", "486920c3a9"],
    ["html", `<a href="x">Tom & Jerry's</a>`, "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"],
  ])("%s round-trips", (codec, plain, encoded) => {
    expect(transform(codec, "encode", plain)).toBe(encoded);
    expect(transform(codec, "decode", encoded)).toBe(plain);
  });

  it.each<[Codec, string, string]>([
    ["base64", "aGk", "hi"],
    ["base64", " aGk\n= ", "hi"],
    ["hex", " 0X68:69 6a ", "hij"],
    ["hex", "0x", ""],
    ["html", "&#x41;&#66;&AMP;&copy;", "AB&&copy;"],
    ["html", "&LT;&Gt;&quot;&apos;&nbsp;&unknown;& amp;", "<>\"'\u00a0&unknown;& amp;"],
    ["url", "%E2%9C%93", "✓"],
  ])("%s decodes %j", (codec, input, out) => {
    expect(transform(codec, "decode", input)).toBe(out);
  });

  it("reads the URL-safe alphabet like the standard one", () => {
    // "??>" encodes to "Pz8+", "???" to "Pz8/"
    expect(transform("base64", "decode", "Pz8-")).toBe("??>");
    expect(transform("base64", "decode", "Pz8_")).toBe("???");
  });

  it.each<[Codec, string, string | RegExp]>([
    ["base64", "aGVsb", "Invalid Base64 length"],
    ["base64", "a$c=", /./],
    ["base64", "/w==", /./],
    ["hex", "abc", "Hex string must have an even length"],
    ["hex", "zz", "Invalid hex characters"],
    ["hex", "ff", /./],
    ["url", "%E0%A4%A", /./],
    ["html", "&#x110000;", /./],
  ])("%s decode of %j fails", (codec, input, message) => expect(() => transform(codec, "decode", input)).toThrow(message));

  it("gives empty output for empty input", () => expect(transform("hex", "decode", "")).toBe(""));
});

describe("digests", () => {
  it.each([
    ["", "d41d8cd98f00b204e9800998ecf8427e"],
    ["a", "0cc175b9c0f1b6a831c399e269772661"],
    ["abc", "900150983cd24fb0d6963f7d28e17f72"],
    ["message digest", "f96b697d7cb7938d525a2f31aaf161d0"],
    ["abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"],
    ["12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"],
  ])("MD5(%j)", (text, hex) => expect(md5Hex(enc(text))).toBe(hex));

  it("computes the SHA digests with the platform and keeps MD5 when that fails", async () => {
    const all = await computeDigests("abc");
    expect(all["SHA-1"]).toBe("a9993e364706816aba3e25717850c26c9cd0d89d");
    expect(all["SHA-256"]).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    expect(all["SHA-512"]?.slice(0, 16)).toBe("ddaf35a193617aba");
    const failing = { digest: () => Promise.reject(new Error("no")) } as unknown as SubtleCrypto;
    expect(await computeDigests("abc", failing)).toEqual({ MD5: "900150983cd24fb0d6963f7d28e17f72" });
  });
});
