import { useTranslation } from "react-i18next";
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
  { value: "subnet", key: "tools.tabs.subnet", Panel: SubnetTab },
  { value: "mac", key: "tools.tabs.macOui", Panel: MacOuiTab },
  { value: "ip", key: "tools.tabs.ipInspector", Panel: IpInspectorTab },
  { value: "bgp", key: "tools.tabs.bgpAsn", Panel: BgpTab },
  { value: "diff", key: "tools.tabs.configDiff", Panel: ConfigDiffTab },
  { value: "encode", key: "tools.tabs.encodeHash", Panel: EncodeHashTab },
  { value: "generate", key: "tools.tabs.generators", Panel: GeneratorsTab },
  { value: "vlsm", key: "tools.tabs.vlsmPlanner", Panel: VlsmTab },
  { value: "qr", key: "tools.tabs.qrCode", Panel: QrTab },
] as const;

/** Offline calculators and lookups; each tab keeps its inputs while the page is open. */
export function ToolsPage() {
  const { t } = useTranslation();
  return (
    <PageContainer width="wide">
      <Tabs defaultValue="subnet" className="flex flex-col gap-6">
        <TabList className="gap-6 overflow-x-auto overflow-y-hidden">
          {TABS.map(({ value, key }) => (
            <Tab key={value} value={value} className="shrink-0">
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
