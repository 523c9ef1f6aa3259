/**
 * The switch neighbours the map shows, read from the Switch Discovery store. The map does not
 * depend on that store's module directly: it is found at build time when present and connected
 * on first use, and each record is checked here before the map uses it.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { TopologyNeighbor } from "./types";

/** What the map needs of the discovery store: its neighbour map, in first-seen order. */
export interface NeighborSource {
  getState(): { neighbors: ReadonlyMap<string, unknown> };
  subscribe(listener: () => void): () => void;
}

const storeModules = import.meta.glob<{ useDiscoveryStore?: NeighborSource }>("../../stores/discoveryStore.ts");

let source: NeighborSource | null = null;
let loading: Promise<NeighborSource | null> | null = null;
const EMPTY: ReadonlyMap<string, unknown> = new Map();
const noSubscription = () => () => undefined;

/** Points the map at a neighbour store (the discovery store, or a test's stand-in). */
export function connectNeighborSource(next: NeighborSource | null): void {
  source = next;
  loading = next ? Promise.resolve(next) : null;
}

function loadSource(): Promise<NeighborSource | null> {
  if (!loading) {
    const loaders = Object.values(storeModules);
    loading = loaders.length === 0
      ? Promise.resolve(null)
      : loaders[0]()
          .then((m) => {
            source = m.useDiscoveryStore ?? null;
            return source;
          })
          .catch(() => null);
  }
  return loading;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v.slice(0, 255) : null);

/** A neighbour record as the map needs it, or null when it has no protocol or source MAC. */
export function toTopologyNeighbor(raw: unknown): TopologyNeighbor | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if ((r.protocol !== "LLDP" && r.protocol !== "CDP") || typeof r.sourceMac !== "string" || r.sourceMac === "") return null;
  return {
    protocol: r.protocol,
    deviceId: text(r.deviceId),
    portId: text(r.portId),
    platform: text(r.platform),
    mgmtAddress: text(r.mgmtAddress),
    vlan: Number.isInteger(r.vlan) && (r.vlan as number) >= 0 && (r.vlan as number) <= 4095 ? (r.vlan as number) : null,
    sourceMac: r.sourceMac.slice(0, 64),
  };
}

/** The current switch neighbours; empty while no discovery store exists. */
export function useSwitchNeighbors(): TopologyNeighbor[] {
  // The store is a function (a hook): handed to useState bare, it would be called as an initialiser.
  const [store, setStore] = useState<NeighborSource | null>(() => source);
  useEffect(() => {
    if (store) return;
    let live = true;
    void loadSource().then((s) => {
      if (live && s) setStore(() => s);
    });
    return () => {
      live = false;
    };
  }, [store]);
  const map = useSyncExternalStore(
    store ? store.subscribe : noSubscription,
    () => (store ? store.getState().neighbors : EMPTY),
  );
  return useMemo(
    () => [...map.values()].map(toTopologyNeighbor).filter((n): n is TopologyNeighbor => n !== null),
    [map],
  );
}
