import type { ReactNode } from "react";
import { Gauge, Heart, Route, Video } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PingPanel } from "../../components/ping/PingPanel";
import { Tab, TabList, TabPanel, Tabs } from "../../components/ui";
import { useModeStore } from "../../stores/modeStore";

// Both come with the main module, so their tabs show at once.
import SpeedTest from "../../pages/speed/SpeedTest";
import VideoCheck from "../../pages/video/VideoCheck";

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
    // One scroller for every tab, its scrollbar's room always kept: switching tabs never adds a
    // second scrollbar or moves the page sideways.
    <div data-testid="home-scroller" className="relative h-full overflow-y-auto [scrollbar-gutter:stable]">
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
              <TabPanel value="speed">
                {speed}
              </TabPanel>
              <TabPanel value="video">
                {video}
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
