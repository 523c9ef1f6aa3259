/** Automation scripts: their records, the built-in templates, storage and the runner's small rules. */
import { readStorage, writeStorage } from "../storage";

export interface ScriptStep {
  id: string;
  type: "expect" | "delay";
  value: string;
  send: string;
}

export interface AutomationScript {
  id: string;
  name: string;
  description: string;
  steps: ScriptStep[];
}

export interface ScriptRunState {
  scriptId: string;
  activeStepIndex: number;
  status: "running" | "completed" | "failed";
  error: string | null;
}

export const SCRIPTS_STORAGE_KEY = "vorlinde_automation_scripts";
export const EXPECT_BUFFER_LIMIT = 8192;

const expect = (id: string, value: string, send: string): ScriptStep => ({ id, type: "expect", value, send });
const delay = (id: string, value: string, send: string): ScriptStep => ({ id, type: "delay", value, send });

export const SCRIPT_TEMPLATES: readonly AutomationScript[] = [
  {
    id: "template-cisco-diag",
    name: "Cisco: Show Brief & Version",
    description: "Waits for a prompt, enters enable mode, checks interface status, and prints system version.",
    steps: [expect("s1", "[>#]$", "enable"), expect("s2", "[#]$", "show ip interface brief"), expect("s3", "[#]$", "show version")],
  },
  {
    id: "template-linux-info",
    name: "Linux: Diagnostic Check",
    description: "Runs standard system metrics on a Linux/Unix node.",
    steps: [delay("l1", "200", "uname -a"), delay("l2", "300", "df -h"), delay("l3", "300", "free -m")],
  },
  {
    id: "template-generic-interleaved",
    name: "Generic: Line Paste with Delay",
    description: "Sends commands with structured delays to avoid input buffer drops.",
    steps: [
      delay("g1", "100", "configure terminal"),
      delay("g2", "200", "interface GigabitEthernet0/1"),
      delay("g3", "200", "description Connected via Vorlinde Automation"),
      delay("g4", "200", "exit"),
    ],
  },
  {
    id: "template-cisco-port-reset",
    name: "Cisco: Restart Switch Port",
    description: "Enters configure mode, shutdowns, and brings back GigabitEthernet0/1 to clear port errors.",
    steps: [
      expect("pr1", "[>#]$", "enable"),
      expect("pr2", "[#]$", "configure terminal"),
      expect("pr3", "[(]config[)]#$", "interface GigabitEthernet0/1"),
      expect("pr4", "[(]config-if[)]#$", "shutdown"),
      delay("pr5", "1000", "no shutdown"),
      expect("pr6", "[(]config-if[)]#$", "end"),
    ],
  },
  {
    id: "template-cisco-clear-arp",
    name: "Cisco: Clear Switch ARP Table",
    description: "Clears switch dynamic ARP entries to resolve IP/MAC routing mismatch conflicts.",
    steps: [expect("ca1", "[>#]$", "enable"), expect("ca2", "[#]$", "clear arp-cache")],
  },
  {
    id: "template-juniper-dhcp-renew",
    name: "Junos: DHCP Client Renew",
    description: "Commands system to release and renew dynamic IP configuration on interface ge-0/0/0.",
    steps: [expect("jr1", "[%#]$", "request system configuration renew dhcp interface ge-0/0/0")],
  },
];

const templates = (): AutomationScript[] => structuredClone(SCRIPT_TEMPLATES) as AutomationScript[];

function isScript(value: unknown): value is AutomationScript {
  if (typeof value !== "object" || value === null) return false;
  const s = value as Record<string, unknown>;
  return typeof s.id === "string" && Array.isArray(s.steps);
}

/**
 * The stored list as text to scripts: nothing stored or text that is not JSON gives the
 * templates. A stored value that is not a list also gives the templates (it cannot be used),
 * and entries without an id or a step list are left out.
 */
export function parseStoredScripts(text: string | null): AutomationScript[] {
  if (text === null) return templates();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return templates();
  }
  if (!Array.isArray(value)) return templates();
  return value.filter(isScript);
}

/** The list as stored now, or `fallback` when nothing can be read. */
export function readScripts(fallback: AutomationScript[] | null = null): AutomationScript[] {
  const text = readStorage(SCRIPTS_STORAGE_KEY);
  if (text === null && fallback) return fallback;
  return parseStoredScripts(text);
}

export function writeScripts(scripts: AutomationScript[]): void {
  writeStorage(SCRIPTS_STORAGE_KEY, JSON.stringify(scripts));
}

/** A delay step's wait: the value's leading integer in milliseconds, 0 when there is none. */
export function delayMs(value: string): number {
  const m = /^\s*[+-]?\d+/.exec(value);
  if (!m) return 0;
  return Math.max(0, parseInt(m[0], 10));
}

/** A step's command as written to the pane: a line feed is added unless it ends a line already. */
export function commandLine(send: string): string {
  return send.endsWith("\n") || send.endsWith("\r") ? send : `${send}\n`;
}

const CSI = /\x1b\[[0-9;]*[A-Za-z]/g;

export function stripCsi(text: string): string {
  return text.replace(CSI, "");
}

/** A few random base-36 characters (ids of copies and new steps). */
export function randomId(length = 7): string {
  let out = "";
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}
