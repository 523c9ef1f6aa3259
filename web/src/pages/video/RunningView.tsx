import { useEffect, useRef } from "react";
import { Mic, Network, VideoOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card, StatusDot } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { formatMbpsNumber } from "../../lib/speed/format";
import type { VideoStep } from "../../lib/video/types";
import { useSpeedTestStore } from "../../stores/speedTestStore";
import { useVideoCheckStore } from "../../stores/videoCheckStore";

const STEPS: readonly VideoStep[] = ["device", "network", "bandwidth"];
const STEP_KEYS: Record<VideoStep, { label: string; hint: string }> = {
  device: { label: "video.stepDevice", hint: "video.stepDeviceHint" },
  network: { label: "video.stepNetwork", hint: "video.stepNetworkHint" },
  bandwidth: { label: "video.stepBandwidth", hint: "video.stepBandwidthHint" },
};

/** Live figures read "—" until something was measured. */
const live = (mbps: number) => (mbps > 0 ? formatMbpsNumber(mbps) : "—");

export function RunningView({ step }: { step: VideoStep }) {
  const { t } = useTranslation();
  const reset = useVideoCheckStore((s) => s.reset);
  const reached = STEPS.indexOf(step);

  return (
    <Card className="flex flex-col gap-5 p-6">
      <div>
        <div className="flex items-center gap-2.5 text-base font-semibold text-on-surface" role="status">
          <StatusDot status="live" pulse />
          {`${t(STEP_KEYS[step].label)}…`}
        </div>
        <p className="mt-1 text-sm text-on-surface-variant">{t(STEP_KEYS[step].hint)}</p>
      </div>

      {step === "device" && <DeviceBody />}
      {step === "network" && (
        <div className="flex justify-center py-8">
          <Network className="size-12 animate-pulse text-primary" aria-hidden="true" />
        </div>
      )}
      {step === "bandwidth" && <BandwidthBody />}

      <div className="flex gap-1.5" aria-hidden="true">
        {STEPS.map((s, i) => (
          <div key={s} data-testid="step-segment" data-filled={i <= reached || undefined} className={cn("h-1.5 flex-1 rounded-full", i <= reached ? "bg-primary" : "bg-surface-container-high")} />
        ))}
      </div>
      <div>
        <Button variant="outline" onClick={reset}>
          {t("video.cancelButton")}
        </Button>
      </div>
    </Card>
  );
}

function DeviceBody() {
  const { t } = useTranslation();
  const stream = useVideoCheckStore((s) => s.cameraStream);
  const micLevel = useVideoCheckStore((s) => s.micLevel);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const el = video.current;
    if (!el) return;
    el.srcObject = stream;
    if (stream) void el.play?.()?.catch(() => undefined);
  }, [stream]);

  const level = Math.min(100, Math.round(micLevel * 320));
  return (
    <div className="grid gap-4 sm:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
      <div className="flex aspect-video items-center justify-center overflow-hidden rounded-xl bg-surface-container">
        {stream ? (
          <video ref={video} muted autoPlay playsInline className="size-full -scale-x-100 object-cover" data-testid="camera-preview" />
        ) : (
          <div className="flex flex-col items-center gap-2 text-sm text-muted-foreground">
            <VideoOff className="size-6" aria-hidden="true" />
            {t("video.devicePreview.noCameraPreview")}
          </div>
        )}
      </div>
      <div className="flex flex-col justify-center gap-3">
        <div className="flex items-center gap-2 text-sm text-on-surface">
          <Mic className="size-4 text-primary" aria-hidden="true" />
          {t("video.devicePreview.micTest")}
        </div>
        <div className="h-3 overflow-hidden rounded-full bg-surface-container-high">
          <div data-testid="mic-level" className="h-full rounded-full bg-success transition-[width] duration-75" style={{ width: `${level}%` }} />
        </div>
      </div>
    </div>
  );
}

function BandwidthBody() {
  const { t } = useTranslation();
  const { liveDown, liveUp, phase } = useSpeedTestStore();
  return (
    <div className="flex flex-col items-center gap-3 py-2">
      <div className="grid w-full max-w-md grid-cols-2 gap-4">
        <div className="rounded-xl bg-surface-container-low px-4 py-3 text-center">
          <div className="eyebrow">{t("video.downMbps")}</div>
          <div className="kpi tnum mt-1 text-3xl font-semibold text-text-heading">{live(liveDown)}</div>
        </div>
        <div className="rounded-xl bg-surface-container-low px-4 py-3 text-center">
          <div className="eyebrow">{t("video.upMbps")}</div>
          <div className="kpi tnum mt-1 text-3xl font-semibold text-text-heading">{live(liveUp)}</div>
        </div>
      </div>
      <div className="text-sm text-muted-foreground">{`${phase.charAt(0).toUpperCase()}${phase.slice(1)}…`}</div>
    </div>
  );
}
