/**
 * The ICMP firewall rule that lets routers' "time exceeded" answers through on Windows, and the
 * remembered knowledge that it exists.
 */
import { isDesktop } from "../bridge";
import { checkIcmpFirewall, fixIcmpFirewall } from "../commands/system";
import { readStorage, writeStorage } from "../storage";

export const FIREWALL_READY_KEY = "vorlinde-icmp-fw-ready";

export function isWindowsAgent(userAgent: string = navigator.userAgent): boolean {
  return userAgent.includes("Windows");
}

/** Ready unless on Windows without the remembered rule. */
export function initialFirewallReadiness(): boolean {
  return !isWindowsAgent() || readStorage(FIREWALL_READY_KEY) === "1";
}

function forgetRule(): void {
  try {
    window.localStorage.removeItem(FIREWALL_READY_KEY);
  } catch {
    // storage blocked: nothing to forget
  }
}

/** Asks the backend whether the rule exists and remembers the answer; null when the query failed. */
export async function checkFirewallRule(): Promise<boolean | null> {
  try {
    const present = await checkIcmpFirewall();
    if (present) writeStorage(FIREWALL_READY_KEY, "1");
    else forgetRule();
    return !!present;
  } catch {
    return null;
  }
}

export type FirewallPreparation = { ok: true } | { ok: false; failure: string };

/** Adds the rule, then checks that it is there; remembered only when the check finds it. */
export async function prepareFirewallRule(): Promise<FirewallPreparation> {
  try {
    await fixIcmpFirewall();
    const present = await checkIcmpFirewall();
    if (!present) throw new Error("rule not found after applying");
    writeStorage(FIREWALL_READY_KEY, "1");
    return { ok: true };
  } catch (err) {
    return { ok: false, failure: String(err) };
  }
}

/** Whether a start must first put the rule in place. */
export function needsFirewallPreparation(ready: boolean): boolean {
  return isWindowsAgent() && isDesktop() && !ready;
}
