/** Text codecs and digests of the Encode / Hash tool. */

export type Codec = "base64" | "url" | "hex" | "html";
export type Direction = "encode" | "decode";

const utf8 = new TextEncoder();

/** Strict UTF-8: an invalid byte sequence throws the platform's error. */
function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

export function base64FromBytes(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function bytesFromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

function base64Decode(text: string): string {
  let s = text.trim().replace(/-/g, "+").replace(/_/g, "/").replace(/\s+/g, "");
  if (s.length % 4 === 1) throw new Error("Invalid Base64 length");
  while (s.length % 4 !== 0) s += "=";
  return decodeUtf8(bytesFromBase64(s));
}

function hexEncode(text: string): string {
  return Array.from(utf8.encode(text), (b) => b.toString(16).padStart(2, "0")).join("");
}

function hexDecode(text: string): string {
  const s = text
    .trim()
    .replace(/^0x/i, "")
    .replace(/[\s:]+/g, "");
  if (s === "") return "";
  if (s.length % 2 !== 0) throw new Error("Hex string must have an even length");
  if (!/^[0-9a-fA-F]+$/.test(s)) throw new Error("Invalid hex characters");
  const bytes = new Uint8Array(s.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(s.slice(i * 2, i * 2 + 2), 16);
  return decodeUtf8(bytes);
}

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const NAMED_ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function htmlEncode(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

function htmlDecode(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#\d+|[A-Za-z][A-Za-z0-9]*);/g, (whole, body: string) => {
    if (body[0] === "#") {
      const hex = body[1] === "x" || body[1] === "X";
      return String.fromCodePoint(parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10));
    }
    return NAMED_ENTITIES[body.toLowerCase()] ?? whole;
  });
}

export function transform(codec: Codec, direction: Direction, input: string): string {
  if (input === "") return "";
  const encode = direction === "encode";
  switch (codec) {
    case "base64":
      return encode ? base64FromBytes(utf8.encode(input)) : base64Decode(input);
    case "url":
      return encode ? encodeURIComponent(input) : decodeURIComponent(input);
    case "hex":
      return encode ? hexEncode(input) : hexDecode(input);
    case "html":
      return encode ? htmlEncode(input) : htmlDecode(input);
  }
}

// ---------------------------------------------------------------- digests

const MD5_SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const MD5_K = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0);

/** MD5 of the bytes, as lower-case hexadecimal. */
export function md5Hex(data: Uint8Array): string {
  const bitLength = data.length * 8;
  const padded = new Uint8Array((((data.length + 8) >> 6) + 1) * 64);
  padded.set(data);
  padded[data.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, bitLength >>> 0, true);
  view.setUint32(padded.length - 4, Math.floor(bitLength / 2 ** 32), true);

  let a0 = 0x67452301;
  let b0 = 0xefcdab89;
  let c0 = 0x98badcfe;
  let d0 = 0x10325476;
  const m = new Array<number>(16);
  for (let off = 0; off < padded.length; off += 64) {
    for (let j = 0; j < 16; j++) m[j] = view.getUint32(off + j * 4, true);
    let a = a0;
    let b = b0;
    let c = c0;
    let d = d0;
    for (let i = 0; i < 64; i++) {
      let f: number;
      let g: number;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const sum = (a + f + MD5_K[i] + m[g]) >>> 0;
      const s = MD5_SHIFTS[(i >> 4) * 4 + (i % 4)];
      a = d;
      d = c;
      c = b;
      b = (b + ((sum << s) | (sum >>> (32 - s)))) >>> 0;
    }
    a0 = (a0 + a) >>> 0;
    b0 = (b0 + b) >>> 0;
    c0 = (c0 + c) >>> 0;
    d0 = (d0 + d) >>> 0;
  }
  const out = new DataView(new ArrayBuffer(16));
  [a0, b0, c0, d0].forEach((w, i) => out.setUint32(i * 4, w, true));
  return toHex(new Uint8Array(out.buffer));
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export const DIGEST_NAMES = ["MD5", "SHA-1", "SHA-256", "SHA-512"] as const;
export type DigestName = (typeof DIGEST_NAMES)[number];
export type Digests = Partial<Record<DigestName, string>>;

/** All four digests of the text's UTF-8 bytes; when the platform digest fails, MD5 alone. */
export async function computeDigests(text: string, subtle: SubtleCrypto | undefined = globalThis.crypto?.subtle): Promise<Digests> {
  const bytes = utf8.encode(text);
  const md5 = md5Hex(bytes);
  try {
    if (!subtle) throw new Error("no digest function");
    const [sha1, sha256, sha512] = await Promise.all(
      (["SHA-1", "SHA-256", "SHA-512"] as const).map((alg) => subtle.digest(alg, bytes)),
    );
    return {
      MD5: md5,
      "SHA-1": toHex(new Uint8Array(sha1)),
      "SHA-256": toHex(new Uint8Array(sha256)),
      "SHA-512": toHex(new Uint8Array(sha512)),
    };
  } catch {
    return { MD5: md5 };
  }
}
