import { decodeBase64 } from "../lib/terminal/base64";

/**
 * Gives this runtime `Uint8Array.prototype.setFromBase64` (WebKit has it; Node may not) for the
 * length of `run`, so the output decoder takes the path that decodes into buffers of its own.
 */
export async function withSetFromBase64<T>(run: () => T | Promise<T>): Promise<T> {
  const proto = Uint8Array.prototype as Uint8Array & { setFromBase64?: unknown };
  const own = Object.getOwnPropertyDescriptor(proto, "setFromBase64");
  proto.setFromBase64 = function (this: Uint8Array, text: string) {
    const bytes = decodeBase64(text);
    if (bytes.length > this.length) throw new RangeError("too small");
    this.set(bytes);
    return { read: text.length, written: bytes.length };
  };
  try {
    return await run();
  } finally {
    if (own) Object.defineProperty(proto, "setFromBase64", own);
    else delete proto.setFromBase64;
  }
}
