import { useEffect, useRef, useState } from "react";
import { Play, Square, SquareTerminal } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { Button } from "../ui/button";
import { Card } from "../ui/card";
import { DesktopOnlyGate } from "../ui/gate";
import { Input } from "../ui/input";
import { ErrorCard, Field } from "../ui/layout";
import { createPingStore, type PingStore } from "./pingStore";

export function PingPanel() {
  return (
    <DesktopOnlyGate>
      <PingPanelBody />
    </DesktopOnlyGate>
  );
}

function PingPanelBody() {
  const [store] = useState<PingStore>(() => createPingStore());
  useEffect(() => {
    store.getState().attach();
    return () => store.getState().dispose();
  }, [store]);
  return <PingView store={store} />;
}

export function PingView({ store }: { store: PingStore }) {
  const { t } = useTranslation();
  const s = useStore(store);
  const outputRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = outputRef.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [s.lines.length]);

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[1fr_8rem_8rem]">
          <Field label={t("diagnostics.ping.targetLabel")} htmlFor="ping-target">
            <Input
              id="ping-target"
              mono
              className="h-11"
              spellCheck={false}
              placeholder="example.com · 8.8.8.8"
              value={s.target}
              disabled={s.running}
              onChange={(e) => s.setTarget(e.target.value)}
            />
          </Field>
          <Field label={t("diagnostics.ping.countLabel")} hint={t("diagnostics.ping.countHint")} htmlFor="ping-count">
            <Input
              id="ping-count"
              spellCheck={false}
              placeholder="4"
              value={s.count}
              disabled={s.running}
              onChange={(e) => s.setCount(e.target.value)}
            />
          </Field>
          <Field label={t("diagnostics.ping.packetSizeLabel")} htmlFor="ping-size">
            <Input
              id="ping-size"
              spellCheck={false}
              placeholder="56"
              value={s.packetSize}
              disabled={s.running}
              onChange={(e) => s.setPacketSize(e.target.value)}
            />
          </Field>
        </div>
        <div className="mt-4 flex justify-end">
          {s.running ? (
            <Button variant="destructive" onClick={() => void s.stop()}>
              <Square />
              {t("diagnostics.ping.stopButton")}
            </Button>
          ) : (
            <Button onClick={() => void s.start()}>
              <Play />
              {t("diagnostics.ping.startButton")}
            </Button>
          )}
        </div>
      </Card>

      {s.error && <ErrorCard message={s.error} />}

      {(s.lines.length > 0 || s.running) && (
        <Card className="overflow-hidden">
          <div className="flex items-center gap-2 border-b border-border/60 px-5 py-3 text-sm font-semibold text-on-surface">
            <SquareTerminal className="size-4 text-muted-foreground" aria-hidden="true" />
            {t("diagnostics.ping.outputTitle")}
          </div>
          <div ref={outputRef} className="max-h-[400px] overflow-y-auto px-5 py-3 font-mono text-xs" data-testid="ping-output">
            {s.lines.length === 0 ? (
              <div className="animate-pulse-soft text-muted-foreground">{t("diagnostics.ping.initializing")}</div>
            ) : (
              s.lines.map((line, i) => (
                <div key={i} className="select-text whitespace-pre">
                  {line}
                </div>
              ))
            )}
          </div>
        </Card>
      )}
    </div>
  );
}
