import { describe, expect, it, vi } from "vitest";
import { PayloadCipher } from "../cipher/payloadCipher";
import type { CheckRequest } from "./protocol";
import { DECRYPT_FAILED, RELAY_TIMEOUT_MESSAGE, createRelayClient, httpRelay, loopbackRelay } from "./relay";

const URL = "https://relay.example/functions/v1/kvel-relay";
const TOKEN = "header.payload.signature";
const KEY = "k".repeat(43);
const REQUEST: CheckRequest = { v: 1, id: "a/b c", createdAt: 1, battery: [{ kind: "health" }] };

function fakeFetch(answer: (url: string, init: RequestInit) => Response | Promise<Response>) {
  return vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => answer(String(input), init ?? {}));
}

describe("HTTP relay", () => {
  it("writes the blob with both token headers to the id and slot", async () => {
    const fetch = fakeFetch(() => new Response(null, { status: 201 }));
    await httpRelay({ url: URL, key: TOKEN, fetch }).write("a/b c", "job", "BLOB");
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${URL}?id=a%2Fb%20c&slot=job`);
    expect(init).toMatchObject({
      method: "POST",
      headers: { "content-type": "application/json", apikey: TOKEN, authorization: `Bearer ${TOKEN}` },
      body: '{"blob":"BLOB"}',
    });
  });

  it.each([
    [401, "job", "relay rejected job (401)"],
    [500, "result", "relay rejected result (500)"],
  ] as const)("a write answered %i fails naming the slot", async (status, slot, message) => {
    const fetch = fakeFetch(() => new Response("denied", { status }));
    await expect(httpRelay({ url: URL, key: TOKEN, fetch }).write("id", slot, "B")).rejects.toThrow(message);
  });

  it.each<[string, () => Response, string | null | Error]>([
    ["404", () => new Response(null, { status: 404 }), null],
    ["204", () => new Response(null, { status: 204 }), null],
    ["a blob", () => Response.json({ blob: "QUJD" }), "QUJD"],
    ["an empty blob", () => Response.json({ blob: "" }), null],
    ["a blob that is not a text", () => Response.json({ blob: 5 }), null],
    ["500", () => new Response("x", { status: 500 }), new Error("relay fetch failed (500)")],
    ["401", () => new Response("x", { status: 401 }), new Error("relay fetch failed (401)")],
  ])("a read answered %s", async (_name, answer, expected) => {
    const fetch = fakeFetch(answer);
    const read = httpRelay({ url: URL, key: TOKEN, fetch }).read("id", "result");
    if (expected instanceof Error) await expect(read).rejects.toThrow(expected.message);
    else expect(await read).toBe(expected);
    expect(fetch.mock.calls[0][1]).toMatchObject({ method: "GET", headers: { apikey: TOKEN, authorization: `Bearer ${TOKEN}` } });
  });

  it("aborts a request that takes too long, and passes other failures on with their own text", async () => {
    const hanging = fakeFetch(
      (_url, init) => new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    await expect(httpRelay({ url: URL, key: TOKEN, fetch: hanging, timeoutMs: 20 }).read("id", "job")).rejects.toThrow(RELAY_TIMEOUT_MESSAGE);
    const offline = fakeFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    await expect(httpRelay({ url: URL, key: TOKEN, fetch: offline }).write("id", "job", "B")).rejects.toThrow("Failed to fetch");
  });
});

describe("loopback relay", () => {
  it("keeps each slot under its own local-storage key", async () => {
    const relay = loopbackRelay();
    expect(await relay.read("id1", "job")).toBeNull();
    await relay.write("id1", "job", "J");
    await relay.write("id1", "result", "R");
    expect(localStorage.getItem("vorlinde_remote_relay_id1_job")).toBe("J");
    expect(await relay.read("id1", "result")).toBe("R");
  });

  it("names a refused write", async () => {
    const full = { setItem: () => { throw new DOMException("The quota has been exceeded.", "QuotaExceededError"); } } as unknown as Storage;
    await expect(loopbackRelay(() => full).write("id", "job", "B")).rejects.toThrow("loopback relay write failed: The quota has been exceeded.");
  });
});

describe("relay client", () => {
  it("writes an encrypted envelope and reads its data back", async () => {
    const client = createRelayClient(loopbackRelay());
    await client.putRequest(REQUEST, KEY);
    const blob = localStorage.getItem("vorlinde_remote_relay_a/b c_job")!;
    expect(blob).not.toContain("health");
    expect(JSON.parse(await PayloadCipher.decrypt(blob, KEY))).toEqual({ type: "check-request", data: REQUEST });
    expect(await client.getRequest("a/b c", KEY)).toEqual(REQUEST);
    expect(await client.getResult("a/b c", KEY)).toBeNull();
  });

  it.each<[string, () => Promise<string>, string]>([
    ["another key", () => PayloadCipher.encrypt('{"data":{}}', KEY), "x".repeat(43)],
    ["a blob that is not Base64", async () => "%%%", KEY],
    ["a plaintext that is not JSON", () => PayloadCipher.encrypt("{data", KEY), KEY],
  ])("refuses %s with the decryption message", async (_name, blob, key) => {
    localStorage.setItem("vorlinde_remote_relay_x_result", await blob());
    await expect(createRelayClient(loopbackRelay()).getResult("x", key)).rejects.toThrow(DECRYPT_FAILED);
  });

  it("reads an envelope without data as nothing", async () => {
    localStorage.setItem("vorlinde_remote_relay_x_job", await PayloadCipher.encrypt('{"type":"check-request"}', KEY));
    expect(await createRelayClient(loopbackRelay()).getRequest("x", KEY)).toBeNull();
  });
});
