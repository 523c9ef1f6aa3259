/**
 * The interface's one symmetric cipher: a text and a passphrase in, one printable Base64 text out.
 *
 * Wire form (shared by every copy of the program): Base64 of salt (16) ‖ IV (12) ‖ AES-256-GCM
 * ciphertext ‖ tag (16). The key is PBKDF2-HMAC-SHA-256 over the passphrase's UTF-8 bytes, 50,000
 * rounds, derived afresh for every call. No header, no version byte, no additional data.
 */
import { fromBase64, toBase64 } from "./base64";

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: true });

/** The cipher's own failure, for a blob that does not open; callers show their own text instead. */
export class CipherError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CipherError";
  }
}

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error("Web Crypto is not available in this web view.");
  return s;
}

export class PayloadCipher {
  static readonly ALGORITHM = "AES-GCM";
  static readonly PBKDF2_ITERATIONS = 50_000;
  static readonly SALT_LENGTH = 16;
  static readonly IV_LENGTH = 12;
  static readonly TAG_LENGTH = 16;

  private constructor() {}

  /** PBKDF2-HMAC-SHA-256 of the passphrase (as given, never trimmed) into a 256-bit AES-GCM key. */
  static async deriveKey(passphrase: string, salt: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
    const material = await subtle().importKey("raw", encoder.encode(passphrase), "PBKDF2", false, ["deriveKey"]);
    return subtle().deriveKey(
      { name: "PBKDF2", salt: salt, iterations: PayloadCipher.PBKDF2_ITERATIONS, hash: "SHA-256" },
      material,
      { name: PayloadCipher.ALGORITHM, length: 256 },
      false,
      ["encrypt", "decrypt"],
    );
  }

  static async encrypt(plaintext: string, passphrase: string): Promise<string> {
    const salt = globalThis.crypto.getRandomValues(new Uint8Array(PayloadCipher.SALT_LENGTH));
    const iv = globalThis.crypto.getRandomValues(new Uint8Array(PayloadCipher.IV_LENGTH));
    const key = await PayloadCipher.deriveKey(passphrase, salt);
    const sealed = new Uint8Array(
      await subtle().encrypt({ name: PayloadCipher.ALGORITHM, iv, tagLength: 128 }, key, encoder.encode(plaintext)),
    );
    const out = new Uint8Array(salt.length + iv.length + sealed.length);
    out.set(salt, 0);
    out.set(iv, salt.length);
    out.set(sealed, salt.length + iv.length);
    return toBase64(out);
  }

  /** The plaintext; rejects with a `CipherError` when the blob does not open with this passphrase. */
  static async decrypt(blob: string, passphrase: string): Promise<string> {
    const bytes = fromBase64(blob);
    if (!bytes) throw new CipherError("not a Base64 text");
    const head = PayloadCipher.SALT_LENGTH + PayloadCipher.IV_LENGTH;
    if (bytes.length < head + PayloadCipher.TAG_LENGTH) throw new CipherError("too short");
    const salt = bytes.subarray(0, PayloadCipher.SALT_LENGTH);
    const iv = bytes.subarray(PayloadCipher.SALT_LENGTH, head);
    const key = await PayloadCipher.deriveKey(passphrase, salt);
    let opened: ArrayBuffer;
    try {
      opened = await subtle().decrypt({ name: PayloadCipher.ALGORITHM, iv, tagLength: 128 }, key, bytes.subarray(head));
    } catch {
      throw new CipherError("the blob does not open with this passphrase");
    }
    try {
      return decoder.decode(opened);
    } catch {
      throw new CipherError("the plaintext is not UTF-8");
    }
  }
}
