/** Padded standard Base64 (the backend's form for terminal output) to bytes. */
export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** `Uint8Array.prototype.setFromBase64` where the engine has it. */
type Base64Target = Uint8Array & { setFromBase64?(text: string): { read: number; written: number } };

// Buffers kept for reuse; the backend's flow window bounds how many are lent at once.
const MAX_FREE_BUFFERS = 64;

/**
 * Turns a pane's output events into bytes. Where the engine can decode Base64 into an array of
 * its own, events are decoded into buffers used again once the emulator has parsed them: a stream
 * of output then leaves nothing but its Base64 behind for the collector. A buffer lent out stays
 * untouched until it is given back, as the emulator reads it later.
 */
export class OutputDecoder {
  private free: Base64Target[] = [];
  private owned = new WeakSet<ArrayBufferLike>();

  /** One event's Base64 as bytes, lent until `release`. */
  take(base64: string): Uint8Array {
    if (typeof (Uint8Array.prototype as Base64Target).setFromBase64 !== "function") return decodeBase64(base64);
    const most = Math.ceil(base64.length / 4) * 3;
    let i = this.free.length - 1;
    while (i >= 0 && this.free[i].length < most) i--;
    let buffer: Base64Target;
    if (i >= 0) {
      buffer = this.free[i];
      this.free.splice(i, 1);
    } else {
      buffer = new Uint8Array(Math.max(most, 64 * 1024));
      this.owned.add(buffer.buffer);
    }
    const { read, written } = buffer.setFromBase64!(base64);
    if (read !== base64.length) {
      this.free.push(buffer);
      throw new SyntaxError("malformed Base64 in terminal output");
    }
    return buffer.subarray(0, written);
  }

  /** Gives back bytes from `take` once nothing reads them any more. */
  release(data: Uint8Array): void {
    if (this.owned.has(data.buffer) && this.free.length < MAX_FREE_BUFFERS) this.free.push(new Uint8Array(data.buffer));
  }
}
