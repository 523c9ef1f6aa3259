import { BarChart3, Radar, Search, Server, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { TabbedPage, type PageTab } from "../../components/TabbedPage";
import { ChannelPlannerTab } from "./ChannelPlannerTab";
import { DhcpTab } from "./DhcpTab";
import { DiscoverTab } from "./DiscoverTab";
import { SweepTab } from "./SweepTab";
import { WifiTab } from "./WifiTab";

export default function LanScanPage() {
  const { t } = useTranslation();
  const tabs: PageTab[] = [
    { value: "sweep", label: t("lanscan.tabs.subnetSweep"), icon: <Radar />, body: <SweepTab /> },
    { value: "dhcp", label: t("lanscan.tabs.dhcpProbe"), icon: <Server />, body: <DhcpTab /> },
    { value: "discover", label: t("lanscan.tabs.mdnsSsdp"), icon: <Search />, body: <DiscoverTab /> },
    { value: "wifi", label: t("lanscan.tabs.wifi"), icon: <Wifi />, body: <WifiTab /> },
    { value: "channels", label: t("lanscan.tabs.channelPlanner"), icon: <BarChart3 />, body: <ChannelPlannerTab /> },
  ];
  return <TabbedPage tabs={tabs} defaultValue="sweep" listClassName="flex-wrap gap-x-6 gap-y-0" />;
}
