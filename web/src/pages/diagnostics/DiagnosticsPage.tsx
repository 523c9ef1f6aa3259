import { Activity, Globe, Lock, Network, Power, Radar, Route, ScrollText } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PingPanel } from "../../components/ping/PingPanel";
import { TabbedPage, type PageTab } from "../../components/TabbedPage";
import { DnsTab } from "./DnsTab";
import { PortScanTab } from "./PortScanTab";
import { PropagationTab } from "./PropagationTab";
import { TlsTab } from "./TlsTab";
import { TracerouteTab } from "./TracerouteTab";
import { WhoisTab } from "./WhoisTab";
import { WolTab } from "./WolTab";

export default function DiagnosticsPage() {
  const { t } = useTranslation();
  const tabs: PageTab[] = [
    { value: "dns", label: t("diagnostics.tabs.dns"), icon: <Globe />, body: <DnsTab /> },
    { value: "propagation", label: t("diagnostics.tabs.dnsPropagation"), icon: <Network />, body: <PropagationTab /> },
    { value: "ping", label: t("diagnostics.tabs.ping"), icon: <Activity />, body: <PingPanel />, desktopOnly: false },
    { value: "traceroute", label: t("diagnostics.tabs.traceroute"), icon: <Route />, body: <TracerouteTab /> },
    { value: "ports", label: t("diagnostics.tabs.portScan"), icon: <Radar />, body: <PortScanTab /> },
    { value: "tls", label: t("diagnostics.tabs.tls"), icon: <Lock />, body: <TlsTab /> },
    { value: "whois", label: t("diagnostics.tabs.whois"), icon: <ScrollText />, body: <WhoisTab /> },
    { value: "wol", label: t("diagnostics.tabs.wol"), icon: <Power />, body: <WolTab /> },
  ];
  return <TabbedPage tabs={tabs} defaultValue="dns" listClassName="flex-wrap gap-x-6 gap-y-0" />;
}
