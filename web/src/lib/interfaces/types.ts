/** One record of `list_interfaces` (snake_case keys, unlike the other records). */
export interface InterfaceInfo {
  name: string;
  description: string | null;
  ipv4: string[];
  ipv6: string[];
  mac: string | null;
  is_up: boolean;
  is_loopback: boolean;
  /** What the kernel says of the link; null or missing when it was not known (an older copy). */
  is_wireless?: boolean | null;
}

/** Loopbacks, all-zero MACs and down interfaces without a MAC are not offered for selection. */
export function isSelectableInterface(i: InterfaceInfo): boolean {
  const lo = (t: string | null) => (t ?? "").toLowerCase().includes("loopback");
  if (lo(i.name) || lo(i.description)) return false;
  if (i.mac === "00:00:00:00:00:00") return false;
  if (!i.is_up && !i.mac) return false;
  return true;
}

export function interfaceLabel(i: InterfaceInfo): string {
  return i.ipv4.length > 0 ? `${i.name} · ${i.ipv4[0]}` : i.name;
}
