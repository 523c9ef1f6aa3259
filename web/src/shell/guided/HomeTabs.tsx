import { lazy, Suspense, type ReactNode } from "react";
import { Gauge, Heart, Route, Video } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PingPanel } from "../../components/ping/PingPanel";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui";
import { useModeStore } from "../../stores/modeStore";

const SpeedTest = lazy(() => import("../../pages/speed/SpeedTest"));
const VideoCheck = lazy(() => import("../../pages/video/VideoCheck"));

/**
 * The home screen's frame: the health check, and in guided mode (where the other pages are out
 * of reach) the speed test, the video check and ping beside it as tabs. A panel stays alive once
 * shown, so a test started in one tab goes on while another is shown.
 */
export function HomeTabs({
  check,
  speed = <SpeedTest />,
  video = <VideoCheck />,
}: {
  check: ReactNode;
  speed?: ReactNode;
  video?: ReactNode;
}) {
  const { t } = useTranslation();
  const guided = useModeStore((s) => s.mode) === "guided";
  return (
    <div className="relative h-full overflow-y-auto">
      <div className="ambient-hero pointer-events-none absolute inset-x-0 top-0 h-[560px] print:hidden" aria-hidden="true" />
      <div className="relative mx-auto w-full max-w-[1100px] px-8 py-10">
        <Tabs defaultValue="check">
          <TabList className="mb-6 print:hidden">
            <Tab value="check">
              <Heart aria-hidden="true" />
              {t("homeTabs.check")}
            </Tab>
            {guided && (
              <>
                <Tab value="speed">
                  <Gauge aria-hidden="true" />
                  {t("homeTabs.speed")}
                </Tab>
                <Tab value="video">
                  <Video aria-hidden="true" />
                  {t("homeTabs.video")}
                </Tab>
                <Tab value="ping">
                  <Route aria-hidden="true" />
                  {t("homeTabs.ping")}
                </Tab>
              </>
            )}
          </TabList>
          <TabPanel value="check">{check}</TabPanel>
          {guided && (
            <>
              <TabPanel value="speed" className="h-[calc(100vh-12rem)] overflow-y-auto">
                <Suspense fallback={null}>{speed}</Suspense>
              </TabPanel>
              <TabPanel value="video" className="h-[calc(100vh-12rem)] overflow-y-auto">
                <Suspense fallback={null}>{video}</Suspense>
              </TabPanel>
              <TabPanel value="ping">
                <PingPanel />
              </TabPanel>
            </>
          )}
        </Tabs>
      </div>
    </div>
  );
}
