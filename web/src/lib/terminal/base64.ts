/** Padded standard Base64 (the backend's form for terminal output) to bytes. */
export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** `Uint8Array.prototype.setFromBase64` where the engine has it. */
type Base64Target = Uint8Array & { setFromBase64?(text: string): { read: number; written: number } };

/**
 * Turns a pane's output events into text. One decoder per terminal view, so a character whose
 * bytes arrive in two events comes out whole with the second.
 */
export class OutputDecoder {
  private decoder = new TextDecoder("utf-8");
  // The bytes of one event at a time, decoded into the same buffer event after event where the
  // engine can: a stream of output then leaves only its text behind for the collector.
  private scratch: Base64Target = new Uint8Array(0);

  decode(base64: string): string {
    return this.decodeEvent(base64).text;
  }

  decodeBytes(bytes: Uint8Array): string {
    return this.decoder.decode(bytes, { stream: true });
  }

  /** One event's Base64: its text (possibly empty, while a character is incomplete) and its byte count. */
  decodeEvent(base64: string): { text: string; bytes: number } {
    const most = Math.ceil(base64.length / 4) * 3;
    if (this.scratch.length < most) this.scratch = new Uint8Array(Math.max(most, 2 * this.scratch.length));
    const scratch = this.scratch;
    if (typeof scratch.setFromBase64 !== "function") {
      const bytes = decodeBase64(base64);
      return { text: this.decodeBytes(bytes), bytes: bytes.length };
    }
    const { read, written } = scratch.setFromBase64(base64);
    if (read !== base64.length) throw new SyntaxError("malformed Base64 in terminal output");
    return { text: this.decodeBytes(this.scratch.subarray(0, written)), bytes: written };
  }
}
