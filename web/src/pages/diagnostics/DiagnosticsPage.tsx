import { Activity, Globe, Lock, Network, Power, Radar, Route, ScrollText } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { PingPanel } from "../../components/ping/PingPanel";
import { DesktopOnlyGate } from "../../components/ui/gate";
import { PageContainer } from "../../components/ui/layout";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui/tabs";
import { DnsTab } from "./DnsTab";
import { PortScanTab } from "./PortScanTab";
import { PropagationTab } from "./PropagationTab";
import { TlsTab } from "./TlsTab";
import { TracerouteTab } from "./TracerouteTab";
import { WhoisTab } from "./WhoisTab";
import { WolTab } from "./WolTab";

interface TabDef {
  value: string;
  label: string;
  icon: ReactNode;
  body: ReactNode;
}

export default function DiagnosticsPage() {
  const { t } = useTranslation();
  const tabs: TabDef[] = [
    { value: "dns", label: t("diagnostics.tabs.dns"), icon: <Globe />, body: <DnsTab /> },
    { value: "propagation", label: t("diagnostics.tabs.dnsPropagation"), icon: <Network />, body: <PropagationTab /> },
    { value: "ping", label: t("diagnostics.tabs.ping"), icon: <Activity />, body: null },
    { value: "traceroute", label: t("diagnostics.tabs.traceroute"), icon: <Route />, body: <TracerouteTab /> },
    { value: "ports", label: t("diagnostics.tabs.portScan"), icon: <Radar />, body: <PortScanTab /> },
    { value: "tls", label: t("diagnostics.tabs.tls"), icon: <Lock />, body: <TlsTab /> },
    { value: "whois", label: t("diagnostics.tabs.whois"), icon: <ScrollText />, body: <WhoisTab /> },
    { value: "wol", label: t("diagnostics.tabs.wol"), icon: <Power />, body: <WolTab /> },
  ];
  return (
    <PageContainer width="wide">
      <Tabs defaultValue="dns" className="flex flex-col gap-5">
        <TabList className="flex-wrap gap-x-6 gap-y-0">
          {tabs.map((tab) => (
            <Tab key={tab.value} value={tab.value}>
              {tab.icon}
              {tab.label}
            </Tab>
          ))}
        </TabList>
        {tabs.map((tab) => (
          <TabPanel key={tab.value} value={tab.value}>
            {tab.value === "ping" ? <PingPanel /> : <DesktopOnlyGate>{tab.body}</DesktopOnlyGate>}
          </TabPanel>
        ))}
      </Tabs>
    </PageContainer>
  );
}
