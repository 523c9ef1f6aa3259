/**
 * The vault: its state, the saved connections and the configuration backups it keeps.
 * Secrets go into the arguments and never come back.
 */
import { invoke } from "../bridge";
import type { BackupRecord, ConnectionInput, ConnectionSummary, VaultStatus } from "../terminal/types";

export const vaultStatus = () => invoke<VaultStatus>("vault_status");
/** Creates the vault with this master password. */
export const vaultInit = (master: string) => invoke<void>("vault_init", { master });
export const vaultUnlock = (master: string) => invoke<void>("vault_unlock", { master });
export const vaultLock = () => invoke<void>("vault_lock");
/** The backend's own file dialog; false when the user cancelled. */
export const vaultExportDialog = () => invoke<boolean>("vault_export_dialog");
export const vaultImportDialog = () => invoke<boolean>("vault_import_dialog");
/** Brings back the vault that the last import set aside; the vault it replaces is set aside in turn. */
export const vaultRestore = () => invoke<void>("vault_restore");

export const listConnections = () => invoke<ConnectionSummary[]>("list_connections");
/** Answers the connection's id (a new one when `connection` has none). */
export const saveConnection = (connection: ConnectionInput, secret: string | null, keyPassphrase: string | null) =>
  invoke<string>("save_connection", { connection, secret, keyPassphrase });
export const deleteConnection = (id: string) => invoke<void>("delete_connection", { id });

export const listBackups = (connectionId: string) => invoke<BackupRecord[]>("list_backups", { connectionId });
export const saveBackup = (connectionId: string, configText: string) =>
  invoke<void>("save_backup", { connectionId, configText });
export const deleteBackup = (id: string) => invoke<void>("delete_backup", { id });
