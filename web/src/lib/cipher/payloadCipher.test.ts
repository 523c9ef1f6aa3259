import { describe, expect, it } from "vitest";
import { fromBase64, toBase64 } from "./base64";
import { PayloadCipher } from "./payloadCipher";

const PASS = "cosmic-router-secure-packet";

/**
 * A blob made by another implementation of the format (Node's PBKDF2 and AES-256-GCM, salt of 16
 * bytes 0x07, IV of 12 bytes 0x09) for the plaintext {"k":"网络"} under PASS.
 */
const FOREIGN_BLOB = "BwcHBwcHBwcHBwcHBwcHBwkJCQkJCQkJCQkJCaabUThrDJ7aSenagbkg1XARtZ9zTIsKeE560TsVhA==";

describe("PayloadCipher", () => {
  it.each([
    ["the empty text", "", 60],
    ["100 ASCII bytes", "x".repeat(100), 192],
    ["Chinese, Hindi and emoji", "网络检查 नेटवर्क जाँच 🚀📡", null],
    ["a compact JSON text", JSON.stringify({ type: "diagnostics", data: { a: [1, null, "é"] } }), null],
  ])("round-trips %s (with the documented length)", async (_name, text, chars) => {
    const blob = await PayloadCipher.encrypt(text, PASS);
    if (chars !== null) expect(blob).toHaveLength(chars);
    expect(blob).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(fromBase64(blob)!.length).toBe(44 + new TextEncoder().encode(text).length);
    expect(await PayloadCipher.decrypt(blob, PASS)).toBe(text);
  });

  it("never gives the same blob twice, and each opens", async () => {
    const [a, b] = await Promise.all([PayloadCipher.encrypt("same", PASS), PayloadCipher.encrypt("same", PASS)]);
    expect(a).not.toBe(b);
    expect(fromBase64(a)!.subarray(0, 28)).not.toEqual(fromBase64(b)!.subarray(0, 28));
    expect(await PayloadCipher.decrypt(b, PASS)).toBe("same");
  });

  it("opens a blob made by another implementation of the same format", async () => {
    expect(await PayloadCipher.decrypt(FOREIGN_BLOB, PASS)).toBe('{"k":"网络"}');
  });

  it("accepts line breaks and missing padding (forgiving decode)", async () => {
    const blob = await PayloadCipher.encrypt("ab", PASS); // 46 bytes: two "=" of padding
    expect(blob.endsWith("==")).toBe(true);
    const loose = `${blob.slice(0, 20)}\r\n ${blob.slice(20, 40)}\t${blob.slice(40).replace(/=+$/, "")}`;
    expect(await PayloadCipher.decrypt(loose, PASS)).toBe("ab");
  });

  const flip = (blob: string, at: number) => {
    const bytes = fromBase64(blob)!;
    bytes[at] ^= 1;
    return toBase64(bytes);
  };
  it.each<[string, (blob: string) => string, string]>([
    ["a wrong passphrase", (b) => b, "cosmic-router-secure-packets"],
    ["a trailing space on the passphrase", (b) => b, `${PASS} `],
    ["a changed salt bit", (b) => flip(b, 3), PASS],
    ["a changed IV bit", (b) => flip(b, 20), PASS],
    ["a changed ciphertext bit", (b) => flip(b, 30), PASS],
    ["a changed tag bit", (b) => flip(b, 48), PASS],
    ["one changed character", (b) => (b[10] === "A" ? "B" : "A") + b.slice(1), PASS],
    ["a cut-short blob", (b) => toBase64(fromBase64(b)!.subarray(0, 48)), PASS],
    ["fewer than 44 bytes", () => toBase64(new Uint8Array(43)), PASS],
    ["a text that is not Base64", (b) => b.slice(0, 8) + "*" + b.slice(9), PASS],
    ["Base64url signs", (b) => b.replace(/[A-Za-z]/, "-"), PASS],
  ])("refuses %s", async (_name, change, passphrase) => {
    const blob = await PayloadCipher.encrypt("hello", PASS);
    await expect(PayloadCipher.decrypt(change(blob), passphrase)).rejects.toThrow();
  });
});

describe("Base64", () => {
  it.each([
    [[], ""],
    [[0xfb], "+w=="],
    [[0xfb, 0xff], "+/8="],
    [[0, 1, 2, 253, 254, 255], "AAEC/f7/"],
  ])("%j ⇄ %s", (bytes, text) => {
    expect(toBase64(new Uint8Array(bytes))).toBe(text);
    expect(Array.from(fromBase64(text)!)).toEqual(bytes);
  });

  it.each(["A", "AB=C", "A===", "ä"])("refuses %s", (text) => {
    expect(fromBase64(text)).toBeNull();
  });
});
