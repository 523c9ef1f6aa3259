import type { ReactNode } from "react";
import { FolderOpen, ScrollText, Server } from "lucide-react";
import { useTranslation } from "react-i18next";
import { DesktopOnlyGate } from "../../components/ui/gate";
import { PageContainer } from "../../components/ui/layout";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui/tabs";
import { attachDevicesListeners } from "../../stores/devicesStore";
import { SnmpPanel } from "./SnmpPanel";
import { SyslogPanel } from "./SyslogPanel";
import { TftpPanel } from "./TftpPanel";

// The servers' events reach the store from the first visit on, whichever page is open later.
void attachDevicesListeners();

export default function DevicesPage() {
  const { t } = useTranslation();
  const tabs: Array<{ value: string; label: string; icon: ReactNode; body: ReactNode }> = [
    { value: "snmp", label: t("devices.tabs.snmp"), icon: <Server />, body: <SnmpPanel /> },
    { value: "tftp", label: t("devices.tabs.tftpServer"), icon: <FolderOpen />, body: <TftpPanel /> },
    { value: "syslog", label: t("devices.tabs.syslog"), icon: <ScrollText />, body: <SyslogPanel /> },
  ];
  return (
    <PageContainer width="wide">
      <Tabs defaultValue="snmp" className="flex flex-col gap-5">
        <TabList>
          {tabs.map((tab) => (
            <Tab key={tab.value} value={tab.value}>
              {tab.icon}
              {tab.label}
            </Tab>
          ))}
        </TabList>
        {tabs.map((tab) => (
          <TabPanel key={tab.value} value={tab.value}>
            <DesktopOnlyGate>{tab.body}</DesktopOnlyGate>
          </TabPanel>
        ))}
      </Tabs>
    </PageContainer>
  );
}
