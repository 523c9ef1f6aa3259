/**
 * The vault as the interface sees it and the saved connections it holds.
 *
 * The only caller of the vault and connection commands. Secrets pass through its operations into
 * the command arguments and are never kept here. Locking the vault ends every pane's session.
 */
import { create } from "zustand";
import { errorText, isDesktop } from "../../lib/bridge";
import * as vault from "../../lib/commands/vault";
import type { ConnectionInput, ConnectionSummary, VaultStatus } from "../../lib/terminal/types";
import { bindVaultLockSource } from "../../lib/vault/idleLock";
import { disconnectAllPanes, usePaneStore } from "./paneStore";

export interface VaultFields {
  status: VaultStatus | null;
  connections: ConnectionSummary[];
  /** Last vault or connection error; "preview" marks the browser preview and is no error. */
  vaultError: string | null;
}

export interface VaultActions {
  refreshStatus(): Promise<void>;
  initVault(master: string): Promise<boolean>;
  unlockVault(master: string): Promise<boolean>;
  lockVault(): Promise<void>;
  /** A damaged vault: restore the one set aside by the last import, or import a file in its place. */
  restoreVault(): Promise<void>;
  importVault(): Promise<void>;
  loadConnections(): Promise<void>;
  /** Resolves with the connection's id; a rejection reaches the caller unchanged. */
  saveConnection(connection: ConnectionInput, secret?: string, keyPassphrase?: string): Promise<string>;
  deleteConnection(id: string): Promise<void>;
}

export type VaultStoreState = VaultFields & VaultActions;

export const initialVaultFields = (): VaultFields => ({ status: null, connections: [], vaultError: null });

/** Back to an unknown vault (tests). */
export function resetVaultStore(): void {
  useVaultStore.setState(initialVaultFields());
}

export const useVaultStore = create<VaultStoreState>()((set) => {
  const loadConnections = async () => {
    try {
      set({ connections: await vault.listConnections() });
    } catch (e) {
      set({ vaultError: errorText(e) });
    }
  };

  const refreshStatus = async () => {
    if (!isDesktop()) {
      set({ status: { exists: false, unlocked: false }, vaultError: "preview" });
      return;
    }
    try {
      const status = await vault.vaultStatus();
      set({ status });
      if (status.unlocked) await loadConnections();
    } catch (e) {
      set({ vaultError: errorText(e) });
    }
  };

  const openVault = (open: (master: string) => Promise<void>) => async (master: string) => {
    set({ vaultError: null });
    try {
      await open(master);
    } catch (e) {
      set({ vaultError: errorText(e) });
      return false;
    }
    await refreshStatus();
    return true;
  };

  return {
    ...initialVaultFields(),

    refreshStatus,
    initVault: openVault(vault.vaultInit),
    unlockVault: openVault(vault.vaultUnlock),
    loadConnections,

    async lockVault() {
      await disconnectAllPanes();
      try {
        await vault.vaultLock();
      } catch {
        // The view is reset all the same.
      }
      set({ status: { exists: true, unlocked: false }, connections: [] });
      usePaneStore.getState().resetPanes();
    },

    async restoreVault() {
      set({ vaultError: null });
      try {
        await vault.vaultRestore();
      } catch (e) {
        set({ vaultError: errorText(e) });
        return;
      }
      await refreshStatus();
    },

    async importVault() {
      set({ vaultError: null });
      try {
        if (!(await vault.vaultImportDialog())) return;
      } catch (e) {
        set({ vaultError: errorText(e) });
        return;
      }
      await refreshStatus();
    },

    async saveConnection(connection, secret, keyPassphrase) {
      const id = await vault.saveConnection(connection, secret ?? null, keyPassphrase ?? null);
      await loadConnections();
      return id;
    },

    async deleteConnection(id) {
      try {
        await vault.deleteConnection(id);
      } catch (e) {
        set({ vaultError: errorText(e) });
        return;
      }
      set({ vaultError: null });
      await loadConnections();
    },
  };
});

// The vault idle lock watches the unlocked flag and locks through `lockVault`.
bindVaultLockSource({
  isUnlocked: () => useVaultStore.getState().status?.unlocked === true,
  subscribe: useVaultStore.subscribe,
  lockVault: () => useVaultStore.getState().lockVault(),
});
