import { describe, expect, it } from "vitest";
import { parseCheckLink } from "./checkLink";

const ID = "0123456789abcdef0123456789abcdef";
const KEY = "A".repeat(20) + "b-_9".repeat(5) + "xyz"; // 43 Base64url characters

describe("parseCheckLink", () => {
  it.each([
    ["a plain link", `kvel://check?id=${ID}&v=1#k=${KEY}`, { id: ID, key: KEY }],
    ["surrounding white space", `  kvel://check?id=${ID}&v=1#k=${KEY}\n`, { id: ID, key: KEY }],
    ["an upper-case id", `kvel://check?id=${ID.toUpperCase()}&v=1#k=${KEY}`, { id: ID, key: KEY }],
    ["another version", `kvel://check?id=${ID}&v=2#k=${KEY}`, { id: ID, key: KEY }],
    ["another scheme and host", `https://example.com/x?id=${ID}#k=${KEY}`, { id: ID, key: KEY }],
    ["only the query and fragment (a code)", `?id=${ID}&v=1#k=${KEY}`, { id: ID, key: KEY }],
    ["extra parameters", `kvel://check?x=1&id=${ID}&v=1#z=9&k=${KEY}`, { id: ID, key: KEY }],
    ["the shortest key", `kvel://check?id=${ID}#k=${"k".repeat(40)}`, { id: ID, key: "k".repeat(40) }],
    ["the longest key", `kvel://check?id=${ID}#k=${"k".repeat(64)}`, { id: ID, key: "k".repeat(64) }],
  ])("accepts %s", (_name, text, ticket) => {
    expect(parseCheckLink(text)).toEqual(ticket);
  });

  it.each([
    ["empty text", "   "],
    ["no fragment", `kvel://check?id=${ID}&v=1`],
    ["no key in the fragment", `kvel://check?id=${ID}&v=1#x=${KEY}`],
    ["no query", `kvel://check#k=${KEY}`],
    ["an id one digit short", `kvel://check?id=${ID.slice(1)}&v=1#k=${KEY}`],
    ["an id one digit long", `kvel://check?id=${ID}0&v=1#k=${KEY}`],
    ["a non-hex id", `kvel://check?id=${"g".repeat(32)}&v=1#k=${KEY}`],
    ["a key too short", `kvel://check?id=${ID}#k=${"k".repeat(39)}`],
    ["a key too long", `kvel://check?id=${ID}#k=${"k".repeat(65)}`],
    ["a key with padding", `kvel://check?id=${ID}#k=${KEY}=`],
    ["a key with a standard Base64 sign", `kvel://check?id=${ID}#k=${KEY.slice(1)}+`],
    ["junk after the id", `kvel://check?id=${ID}<script>&v=1#k=${KEY}`],
    ["junk after the key", `kvel://check?id=${ID}&v=1#k=${KEY} trailing`],
    ["the id only in the fragment", `kvel://check?v=1#id=${ID}&k=${KEY}`],
  ])("refuses %s", (_name, text) => {
    expect(parseCheckLink(text)).toBeNull();
  });
});
