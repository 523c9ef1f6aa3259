import { useEffect } from "react";
import { AlertTriangle, Cpu, Globe2, Play, RotateCcw, ShieldCheck, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { PageContainer } from "../../components/ui/layout";
import { useVideoCheckStore } from "../../stores/videoCheckStore";
import { ReportView } from "./ReportView";
import { RunningView } from "./RunningView";

export function VideoCheck() {
  const { t } = useTranslation();
  const { phase, step, report, error, run } = useVideoCheckStore();

  // Leaving the page abandons a check under way (and frees the camera); a finished report stays.
  useEffect(
    () => () => {
      if (useVideoCheckStore.getState().phase === "running") useVideoCheckStore.getState().stop();
    },
    [],
  );

  return (
    <PageContainer>
      <div className="flex flex-col gap-6">
        <header className="no-print">
          <div className="eyebrow">{t("video.eyebrow")}</div>
          <h2 className="mt-1 text-2xl font-semibold tracking-tight text-text-heading">{t("video.title")}</h2>
          <p className="mt-1 max-w-2xl text-sm text-on-surface-variant">{t("video.description")}</p>
        </header>

        {phase === "idle" && (
          <>
            <div className="flex flex-col gap-2">
              <div>
                <Button size="lg" onClick={() => void run()}>
                  <Play />
                  {t("video.runButton")}
                </Button>
              </div>
              <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
                <ShieldCheck className="size-3.5" aria-hidden="true" />
                {t("video.privacyNote")}
              </p>
            </div>
            <div className="grid gap-4 md:grid-cols-3">
              <Capability icon={<Cpu />} title={t("video.capabilityDevice")} description={t("video.capabilityDeviceDesc")} />
              <Capability icon={<Wifi />} title={t("video.capabilityNetwork")} description={t("video.capabilityNetworkDesc")} />
              <Capability icon={<Globe2 />} title={t("video.capabilityPlatforms")} description={t("video.capabilityPlatformsDesc")} />
            </div>
          </>
        )}

        {phase === "running" && step && <RunningView step={step} />}

        {phase === "done" && !report && (
          <Card role="alert" className="flex flex-col items-start gap-3 border-l-2 border-destructive/60 bg-destructive/5 p-5">
            <div className="flex items-center gap-2 text-base font-semibold text-on-surface">
              <AlertTriangle className="size-5 text-destructive" aria-hidden="true" />
              {t("video.failedTitle")}
            </div>
            {error && <p className="text-sm text-on-surface-variant">{error}</p>}
            <Button onClick={() => void run()}>
              <RotateCcw />
              {t("video.tryAgainButton")}
            </Button>
          </Card>
        )}

        {phase === "done" && report && <ReportView report={report} />}
      </div>
    </PageContainer>
  );
}

function Capability({ icon, title, description }: { icon: React.ReactNode; title: string; description: string }) {
  return (
    <Card className="p-5">
      <div className="flex size-10 items-center justify-center rounded-xl bg-primary-fixed text-accent-foreground [&_svg]:size-5">{icon}</div>
      <div className="mt-3 text-sm font-semibold text-on-surface">{title}</div>
      <p className="mt-1 text-sm text-on-surface-variant">{description}</p>
    </Card>
  );
}

export default VideoCheck;
