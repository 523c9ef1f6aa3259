import { describe, expect, it } from "vitest";
import {
  DEFAULT_PASSWORD_OPTIONS,
  WORD_LIST,
  generateMac,
  generatePassword,
  generatePassphrase,
  generateUuid,
  passphraseEntropy,
  passwordEntropy,
  passwordPool,
  randomIndex,
  strengthOf,
  type RandomFill,
} from "./generators";

/** A random source that hands out the given 32-bit words, big-endian, in turn. */
function words(...values: number[]): RandomFill & { used: number } {
  const fill = ((bytes: Uint8Array) => {
    const v = values[fill.used++ % values.length];
    new DataView(bytes.buffer, bytes.byteOffset).setUint32(0, v >>> 0, false);
  }) as RandomFill & { used: number };
  fill.used = 0;
  return fill;
}

describe("randomIndex", () => {
  it("rejects draws in the biased tail and redraws", () => {
    // n = 3: 2^32 mod 3 = 1, so 2^32 - 1 is rejected
    const fill = words(0xffffffff, 7);
    expect(randomIndex(3, fill)).toBe(1);
    expect(fill.used).toBe(2);
  });

  it("answers 0 for n = 1 without drawing, and refuses n < 1", () => {
    const fill = words(5);
    expect(randomIndex(1, fill)).toBe(0);
    expect(fill.used).toBe(0);
    expect(() => randomIndex(0)).toThrow("max must be >= 1");
  });

  it("stays in range with the real source", () => {
    for (let i = 0; i < 200; i++) expect(randomIndex(87)).toBeLessThan(87);
  });
});

describe("password", () => {
  it.each([
    [DEFAULT_PASSWORD_OPTIONS, 87, 129, "excellent"],
    [{ ...DEFAULT_PASSWORD_OPTIONS, upper: false, lower: false, symbols: false, excludeAmbiguous: true }, 8, 60, "strong"],
    [{ ...DEFAULT_PASSWORD_OPTIONS, upper: false, lower: false, digits: false, symbols: false }, 0, 0, "weak"],
    [{ ...DEFAULT_PASSWORD_OPTIONS, length: 8, upper: false, symbols: false }, 36, 41, "fair"],
  ])("pool, entropy and strength", (options, poolSize, bits, strength) => {
    const pool = passwordPool(options);
    expect(pool.length).toBe(poolSize);
    const e = passwordEntropy(options.length, pool.length);
    expect([e, strengthOf(e)]).toEqual([bits, strength]);
  });

  it("uses only the pool: no look-alikes with digits alone leaves 2-9", () => {
    const options = { ...DEFAULT_PASSWORD_OPTIONS, upper: false, lower: false, symbols: false, excludeAmbiguous: true };
    expect(passwordPool(options)).toBe("23456789");
    expect(generatePassword({ ...options, length: 64 })).toMatch(/^[2-9]{64}$/);
    expect(generatePassword({ ...options, upper: false, digits: false })).toBe("");
    expect(generatePassword({ ...options, length: 0 })).toHaveLength(1);
  });

  it.each([[39, "weak"], [40, "fair"], [59, "fair"], [60, "strong"], [79, "strong"], [80, "excellent"]])(
    "%i bits are %s",
    (bits, s) => expect(strengthOf(bits)).toBe(s),
  );
});

describe("passphrase", () => {
  it("has the 408-entry list and its entropy", () => {
    expect(WORD_LIST).toHaveLength(408);
    expect(new Set(WORD_LIST).size).toBe(407);
    expect(passphraseEntropy(4)).toBe(35);
  });

  it("joins capitalised words with the separator", () => {
    expect(generatePassphrase({ words: 3, separator: ".", capitalize: true }, words(0, 1, 407))).toBe("Able.Acid.Zinc");
    expect(generatePassphrase({ words: 2, separator: "", capitalize: false }, words(2, 3))).toBe("acornactor");
  });
});

describe("MAC, UUID", () => {
  it.each([
    ["00-11-22", /^00:11:22(:[0-9a-f]{2}){3}$/],
    ["aa:bb:cc:dd", /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/],
    ["00112", /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/],
  ])("prefix %j", (prefix, pattern) => {
    for (let i = 0; i < 20; i++) {
      const mac = generateMac(prefix);
      expect(mac).toMatch(pattern);
      if (prefix !== "00-11-22") {
        const first = parseInt(mac.slice(0, 2), 16);
        expect([first & 2, first & 1]).toEqual([2, 0]);
      }
    }
  });

  it("sets the version and variant bits", () => {
    expect(generateUuid(() => undefined)).toBe("00000000-0000-4000-8000-000000000000");
    expect(generateUuid((b) => b.fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    for (let i = 0; i < 50; i++) expect(generateUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
