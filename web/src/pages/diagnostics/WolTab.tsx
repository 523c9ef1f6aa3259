import { useState, type KeyboardEvent } from "react";
import { CheckCircle2, Power, Send } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { Card } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { EmptyState, ErrorCard, Field } from "../../components/ui/layout";
import { useAction } from "../../hooks/useAction";
import { wakeOnLan } from "../../lib/commands/diagnostics";
import { broadcastArg, DEFAULT_BROADCAST } from "../../lib/diagnostics/probes";

export function WolTab() {
  const { t } = useTranslation();
  const [mac, setMac] = useState("");
  const [broadcast, setBroadcast] = useState("");
  const [sent, setSent] = useState<{ mac: string; broadcast: string } | null>(null);

  const { error, busy, run: send } = useAction(async () => {
    setSent(null);
    const via = broadcastArg(broadcast);
    await wakeOnLan(mac, via);
    setSent({ mac, broadcast: via ?? DEFAULT_BROADCAST });
  });
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !busy) void send();
  };

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <Field label={t("diagnostics.wol.macLabel")} hint={t("diagnostics.wol.macHint")} htmlFor="wol-mac">
            <Input
              id="wol-mac"
              mono
              spellCheck={false}
              placeholder="00:1A:2B:3C:4D:5E"
              value={mac}
              onChange={(e) => {
                setMac(e.target.value);
                setSent(null);
              }}
              onKeyDown={onEnter}
            />
          </Field>
          <Field label={t("diagnostics.wol.broadcastLabel")} hint={t("diagnostics.wol.broadcastHint")} htmlFor="wol-broadcast">
            <Input
              id="wol-broadcast"
              mono
              spellCheck={false}
              placeholder={DEFAULT_BROADCAST}
              value={broadcast}
              onChange={(e) => setBroadcast(e.target.value)}
              onKeyDown={onEnter}
            />
          </Field>
        </div>
        <div className="mt-4 flex justify-end">
          <Button loading={busy} onClick={() => void send()}>
            {!busy && <Send />}
            {t("diagnostics.wol.sendButton")}
          </Button>
        </div>
      </Card>

      {error ? (
        <ErrorCard message={error} />
      ) : sent ? (
        <Card role="status" className="flex items-center gap-3 border-l-2 border-success/60 bg-success/5 p-4 text-sm text-success">
          <CheckCircle2 className="size-4 shrink-0" aria-hidden="true" />
          {t("diagnostics.wol.sentMessage", { mac: sent.mac, broadcast: sent.broadcast })}
        </Card>
      ) : (
        <Card className="p-2">
          <EmptyState icon={<Power />} title={t("diagnostics.wol.idleTitle")} description={t("diagnostics.wol.idleDescription")} />
        </Card>
      )}
    </div>
  );
}
