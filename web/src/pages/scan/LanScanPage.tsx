import { BarChart3, Radar, Search, Server, Wifi } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { DesktopOnlyGate } from "../../components/ui/gate";
import { PageContainer } from "../../components/ui/layout";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui/tabs";
import { ChannelPlannerTab } from "./ChannelPlannerTab";
import { DhcpTab } from "./DhcpTab";
import { DiscoverTab } from "./DiscoverTab";
import { SweepTab } from "./SweepTab";
import { WifiTab } from "./WifiTab";

interface TabDef {
  value: string;
  label: string;
  icon: ReactNode;
  body: ReactNode;
}

export default function LanScanPage() {
  const { t } = useTranslation();
  const tabs: TabDef[] = [
    { value: "sweep", label: t("lanscan.tabs.subnetSweep"), icon: <Radar />, body: <SweepTab /> },
    { value: "dhcp", label: t("lanscan.tabs.dhcpProbe"), icon: <Server />, body: <DhcpTab /> },
    { value: "discover", label: t("lanscan.tabs.mdnsSsdp"), icon: <Search />, body: <DiscoverTab /> },
    { value: "wifi", label: t("lanscan.tabs.wifi"), icon: <Wifi />, body: <WifiTab /> },
    { value: "channels", label: t("lanscan.tabs.channelPlanner"), icon: <BarChart3 />, body: <ChannelPlannerTab /> },
  ];
  return (
    <PageContainer width="wide">
      <Tabs defaultValue="sweep" className="flex flex-col gap-5">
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
            <DesktopOnlyGate>{tab.body}</DesktopOnlyGate>
          </TabPanel>
        ))}
      </Tabs>
    </PageContainer>
  );
}
