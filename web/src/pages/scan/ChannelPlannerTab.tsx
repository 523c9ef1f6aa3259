import { useState } from "react";
import { BarChart3 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IntroCard } from "../../components/IntroCard";
import { Badge, Card } from "../../components/ui/card";
import { EmptyState } from "../../components/ui/layout";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui/tabs";
import { planChannels, type Band, type BandPlan } from "../../lib/wifi/planner";
import { ChannelGraph } from "./ChannelGraph";
import { ChannelTable } from "./ChannelTable";
import { LocationPermissionCard } from "./LocationPermissionCard";
import { useWifiScan } from "./useWifiScan";
import { WifiScanError } from "./WifiScanError";

interface Analysis {
  count: number;
  plans: Map<Band, BandPlan>;
}

export function ChannelPlannerTab() {
  const { t } = useTranslation();
  const [analysis, setAnalysis] = useState<Analysis | null>(null);
  const { busy, error, notice, scan } = useWifiScan((list) =>
    setAnalysis(list && { count: list.length, plans: planChannels(list) }),
  );
  const bands = analysis ? [...analysis.plans.entries()] : [];

  return (
    <div className="flex flex-col gap-4">
      <IntroCard
        description={t("lanscan.channelPlanner.description")}
        hint={t("lanscan.channelPlanner.locationHint")}
        icon={<BarChart3 />}
        label={t("lanscan.channelPlanner.analyseButton")}
        busy={busy}
        onRun={() => void scan()}
      />

      {notice && <LocationPermissionCard pending={notice === "pending"} />}

      {error ? (
        <WifiScanError error={error} />
      ) : analysis === null ? (
        !notice && (
          <Card className="p-2">
            <EmptyState
              icon={<BarChart3 />}
              title={t("lanscan.channelPlanner.idleTitle")}
              description={t("lanscan.channelPlanner.idleDescription")}
            />
          </Card>
        )
      ) : (
        <Card className="flex flex-col gap-4 p-5">
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant="info">{t("lanscan.channelPlanner.apsBadge", { count: analysis.count })}</Badge>
            <Badge variant="secondary">{t("lanscan.channelPlanner.bands", { count: bands.length })}</Badge>
          </div>
          <Tabs defaultValue={bands[0]?.[0]} className="flex flex-col gap-4">
            <TabList>
              {bands.map(([band, plan]) => (
                <Tab key={band} value={band}>
                  {band} GHz
                  {plan.bestChannel !== null && (
                    <span className="text-xs font-normal text-muted-foreground">
                      ch <span className="font-mono">{plan.bestChannel}</span>
                    </span>
                  )}
                </Tab>
              ))}
            </TabList>
            {bands.map(([band, plan]) => (
              <TabPanel key={band} value={band} className="flex flex-col gap-5">
                <ChannelGraph band={band} plan={plan} />
                <ChannelTable plan={plan} />
              </TabPanel>
            ))}
          </Tabs>
        </Card>
      )}
    </div>
  );
}
