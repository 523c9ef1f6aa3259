/**
 * The backend's system commands: network adapters, the capture and firewall helpers, system
 * permissions, files, clipboard and printing.
 *
 * Every command of the backend has one typed function in this folder, grouped by area; stores and
 * pages call these, never `invoke` with a command name. Answers built from outside data are
 * typed `unknown` here and checked field by field by their area's reader.
 */
import { invoke } from "../bridge";
import type { InterfaceInfo } from "../interfaces/types";

export const listInterfaces = () => invoke<InterfaceInfo[]>("list_interfaces");

/** Whether raw Ethernet frames can be captured (an AF_PACKET socket can be made). */
export const isNpcapAvailable = () => invoke<boolean>("is_npcap_available");
export const installNpcap = () => invoke<void>("install_npcap");
/** Grants the capture rights to the program (asks for administrator rights). */
export const fixBpfPermissions = () => invoke<void>("fix_bpf_permissions");

/** Whether the firewall lets routers' ICMP answers through. */
export const checkIcmpFirewall = () => invoke<boolean>("check_icmp_firewall");
export const fixIcmpFirewall = () => invoke<void>("fix_icmp_firewall");

export type Permission = "location";
/** "granted", "denied", "notDetermined" or a state the system names otherwise. */
export const checkPermission = (permission: Permission) => invoke<string>("check_permission", { permission });
export const requestPermission = (permission: Permission) => invoke<void>("request_permission", { permission });
export const openPrivacySettings = () => invoke<void>("open_privacy_settings");

/** True when written, false when the user cancelled the save dialog. */
export const saveTextFile = (filename: string, contents: string) =>
  invoke<boolean>("save_text_file", { filename, contents });
/** `data` holds bytes (0-255 each). True when written, false when cancelled. */
export const saveBinaryFile = (filename: string, data: number[]) =>
  invoke<boolean>("save_binary_file", { filename, data });
export const copyText = (text: string) => invoke<void>("copy_text", { text });
export const printPage = () => invoke<void>("print_page");
