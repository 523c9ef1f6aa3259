/** The one-shot diagnostics; their answers are checked by the readers in `diagnostics/`. */
import { invoke } from "../bridge";

/** Reads a port list ("22,80,8000-8010"), sorted and merged; rejects a bad one with its reason. */
export const parsePortsSpec = (spec: string) => invoke<number[]>("parse_ports_spec", { spec });
export const portScan = (target: string, ports: number[], timeoutMs: number) =>
  invoke<unknown>("port_scan", { target, ports, timeoutMs });

export interface DnsLookupArgs {
  host: string;
  record: string;
  /** The name server to ask; null for the system's. */
  server: string | null;
}
export const dnsLookup = (args: DnsLookupArgs) => invoke<unknown>("dns_lookup", { ...args });
export const whoisLookup = (query: string) => invoke<unknown>("whois_lookup", { query });
export const tlsInspect = (host: string, port: number) => invoke<unknown>("tls_inspect", { host, port });
export const geoipLookup = (ip: string) => invoke<unknown>("geoip_lookup", { ip });
/** Sends the magic packet for `mac` to `broadcast`, or to the default broadcast address when null. */
export const wakeOnLan = (mac: string, broadcast: string | null) => invoke<void>("wake_on_lan", { mac, broadcast });
