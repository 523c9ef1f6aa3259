import { describe, expect, it } from "vitest";
import { wifiPayload } from "./qr";

describe("Wi-Fi payload", () => {
  it.each([
    ["My;Net", "pa,ss", "WPA", "WIFI:S:My\\;Net;T:WPA;P:pa\\,ss;;"],
    ['a\\b"c:d', "", "nopass", 'WIFI:S:a\\\\b\\"c:d;T:nopass;P:;;'],
    ["Cafe", "k", "", "WIFI:S:Cafe;T:WPA;P:k;;"],
    ["Old", "12345", "WEP", "WIFI:S:Old;T:WEP;P:12345;;"],
  ] as const)("%j / %j / %j", (ssid, password, security, payload) => expect(wifiPayload(ssid, password, security)).toBe(payload));
});
