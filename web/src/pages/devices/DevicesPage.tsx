import { FolderOpen, ScrollText, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { TabbedPage, type PageTab } from "../../components/TabbedPage";
import { attachDevicesListeners } from "../../stores/devicesStore";
import { SnmpPanel } from "./SnmpPanel";
import { SyslogPanel } from "./SyslogPanel";
import { TftpPanel } from "./TftpPanel";

// The servers' events reach the store from the first visit on, whichever page is open later.
void attachDevicesListeners();

export default function DevicesPage() {
  const { t } = useTranslation();
  const tabs: PageTab[] = [
    { value: "snmp", label: t("devices.tabs.snmp"), icon: <Server />, body: <SnmpPanel /> },
    { value: "tftp", label: t("devices.tabs.tftpServer"), icon: <FolderOpen />, body: <TftpPanel /> },
    { value: "syslog", label: t("devices.tabs.syslog"), icon: <ScrollText />, body: <SyslogPanel /> },
  ];
  return <TabbedPage tabs={tabs} defaultValue="snmp" />;
}
