/** The device tools: the TFTP and syslog servers (their traffic arrives as events) and SNMP. */
import { invoke } from "../bridge";

/** Serves `dir`; answers the port actually bound. */
export const tftpStart = (dir: string, port: number, writable: boolean) =>
  invoke<number>("tftp_start", { dir, port, writable });
export const tftpStop = () => invoke<void>("tftp_stop");
/** Answers the port actually bound. */
export const syslogStart = (port: number) => invoke<number>("syslog_start", { port });
export const syslogStop = () => invoke<void>("syslog_stop");

/** Answers are checked by `devices/records`. */
export const snmpGet = (host: string, community: string, oids: string[]) =>
  invoke<unknown>("snmp_get", { host, community, oids });
export const snmpWalk = (host: string, community: string, oid: string) =>
  invoke<unknown>("snmp_walk", { host, community, oid });
