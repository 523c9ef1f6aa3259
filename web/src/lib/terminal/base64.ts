/** Padded standard Base64 (the backend's form for terminal output) to bytes. */
export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Turns a pane's output events into text. One decoder per terminal view, so a character whose
 * bytes arrive in two events comes out whole with the second.
 */
export class OutputDecoder {
  private decoder = new TextDecoder("utf-8");

  decode(base64: string): string {
    return this.decodeBytes(decodeBase64(base64));
  }

  decodeBytes(bytes: Uint8Array): string {
    return this.decoder.decode(bytes, { stream: true });
  }
}
