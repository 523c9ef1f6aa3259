import type { ReactNode } from "react";
import { DesktopOnlyGate } from "./ui/gate";
import { PageContainer } from "./ui/layout";
import { Tab, TabList, TabPanel, Tabs } from "./ui/tabs";

export interface PageTab {
  value: string;
  label: string;
  icon: ReactNode;
  body: ReactNode;
  /** False for a tab that also works in a plain browser; the rest ask for the desktop app. */
  desktopOnly?: boolean;
}

/** A wide page of tool tabs; a tab mounts on its first visit and keeps running while hidden. */
export function TabbedPage({ tabs, defaultValue, listClassName }: { tabs: PageTab[]; defaultValue: string; listClassName?: string }) {
  return (
    <PageContainer width="wide">
      <Tabs defaultValue={defaultValue} className="flex flex-col gap-5">
        <TabList className={listClassName}>
          {tabs.map((tab) => (
            <Tab key={tab.value} value={tab.value}>
              {tab.icon}
              {tab.label}
            </Tab>
          ))}
        </TabList>
        {tabs.map((tab) => (
          <TabPanel key={tab.value} value={tab.value}>
            {tab.desktopOnly === false ? tab.body : <DesktopOnlyGate>{tab.body}</DesktopOnlyGate>}
          </TabPanel>
        ))}
      </Tabs>
    </PageContainer>
  );
}
