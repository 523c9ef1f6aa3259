import { useTranslation } from "react-i18next";
import { Binary, Calculator, Cpu, FileDiff, Globe, KeyRound, Network, QrCode, Split } from "lucide-react";
import { PageContainer, Tab, TabList, TabPanel, Tabs } from "../../components/ui";
import { BgpTab } from "./BgpTab";
import { ConfigDiffTab } from "./ConfigDiffTab";
import { EncodeHashTab } from "./EncodeHashTab";
import { GeneratorsTab } from "./GeneratorsTab";
import { IpInspectorTab } from "./IpInspectorTab";
import { MacOuiTab } from "./MacOuiTab";
import { QrTab } from "./QrTab";
import { SubnetTab } from "./SubnetTab";
import { VlsmTab } from "./VlsmTab";

const TABS = [
  { value: "subnet", key: "tools.tabs.subnet", icon: Calculator, Panel: SubnetTab },
  { value: "mac", key: "tools.tabs.macOui", icon: Cpu, Panel: MacOuiTab },
  { value: "ip", key: "tools.tabs.ipInspector", icon: Globe, Panel: IpInspectorTab },
  { value: "bgp", key: "tools.tabs.bgpAsn", icon: Network, Panel: BgpTab },
  { value: "diff", key: "tools.tabs.configDiff", icon: FileDiff, Panel: ConfigDiffTab },
  { value: "encode", key: "tools.tabs.encodeHash", icon: Binary, Panel: EncodeHashTab },
  { value: "generate", key: "tools.tabs.generators", icon: KeyRound, Panel: GeneratorsTab },
  { value: "vlsm", key: "tools.tabs.vlsmPlanner", icon: Split, Panel: VlsmTab },
  { value: "qr", key: "tools.tabs.qrCode", icon: QrCode, Panel: QrTab },
] as const;

/** Offline calculators and lookups; each tab keeps its inputs while the page is open. */
export function ToolsPage() {
  const { t } = useTranslation();
  return (
    <PageContainer width="wide">
      <Tabs defaultValue="subnet" className="flex flex-col gap-6">
        <TabList className="gap-6 overflow-x-auto">
          {TABS.map(({ value, key, icon: Icon }) => (
            <Tab key={value} value={value} className="shrink-0">
              <Icon aria-hidden="true" />
              {t(key)}
            </Tab>
          ))}
        </TabList>
        {TABS.map(({ value, Panel }) => (
          <TabPanel key={value} value={value}>
            <Panel />
          </TabPanel>
        ))}
      </Tabs>
    </PageContainer>
  );
}

export default ToolsPage;
