/** The two ways to receive: pull from a sender heard on the subnet, or take a payload off the relay. */
import { ArrowLeft, Download, Loader2, Send, Wifi } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button, Input } from "../ui";
import { PASSCODE_EXAMPLE } from "../../lib/beam/beam";
import { IdleView, Spinner } from "./parts";
import type { BeamSession } from "./useBeam";

export function LocalReceiveView({ scan }: { scan: BeamSession["scan"] }) {
  const { t } = useTranslation();
  if (!scan.listening) {
    return (
      <IdleView
        title={t("beam.receive.local.idleTitle")}
        description={t("beam.receive.local.idleDescription")}
        action={
          <Button onClick={() => void scan.start()}>
            <Wifi />
            {t("beam.receive.local.scanButton")}
          </Button>
        }
      />
    );
  }
  const { selected } = scan;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center justify-between gap-2">
        <span className="flex items-center gap-2 text-sm text-on-surface-variant">
          <Loader2 className="size-4 animate-spin text-primary" aria-hidden="true" />
          {t("beam.receive.local.scanningLabel")}
        </span>
        <Button variant="ghost" size="sm" onClick={scan.stop}>
          {t("beam.receive.local.stopScan")}
        </Button>
      </div>
      {selected ? (
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void scan.pull();
          }}
        >
          <div className="rounded-lg bg-surface-container-low px-3 py-2">
            <div className="text-sm font-medium text-on-surface">{selected.name}</div>
            <div className="font-mono text-xs text-on-surface-variant">
              {selected.ip}:{selected.port}
            </div>
          </div>
          <label className="flex flex-col gap-1.5 text-sm text-on-surface">
            {t("beam.receive.local.passcodePrompt")}
            <Input mono spellCheck={false} autoComplete="off" placeholder={PASSCODE_EXAMPLE} value={scan.passcode} onChange={(e) => scan.setPasscode(e.target.value)} />
          </label>
          <div className="flex items-center justify-between gap-2">
            <Button type="button" variant="ghost" size="sm" onClick={scan.backToList}>
              <ArrowLeft />
              {t("beam.receive.local.backToList")}
            </Button>
            <Button type="submit" disabled={!scan.passcode.trim() || scan.pulling} loading={scan.pulling}>
              <Download />
              {t("beam.receive.local.pullButton")}
            </Button>
          </div>
        </form>
      ) : scan.senders.length === 0 ? (
        <p className="py-6 text-center text-sm text-on-surface-variant">{t("beam.receive.local.noBeamsDetected")}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {scan.senders.map((s) => (
            <li key={`${s.ip}:${s.port}`} className="flex items-center justify-between gap-2 rounded-lg bg-surface-container-low px-3 py-2">
              <span className="min-w-0">
                <span className="block truncate text-sm font-medium text-on-surface">{s.name}</span>
                <span className="block font-mono text-xs text-on-surface-variant">
                  {s.ip}:{s.port}
                </span>
              </span>
              <Button size="sm" variant="outline" onClick={() => scan.select(s)}>
                {t("beam.receive.local.pullButton")}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function RemoteReceiveView({ remote }: { remote: BeamSession["remote"] }) {
  const { t } = useTranslation();
  if (remote.fetching) {
    return (
      <div className="flex flex-col items-center gap-3 py-4 text-center">
        <Spinner />
        <div className="text-base font-semibold text-on-surface">{t("beam.receive.remote.fetchingTitle")}</div>
        <p className="max-w-sm text-sm text-on-surface-variant">{t("beam.receive.remote.fetchingDescription")}</p>
      </div>
    );
  }
  return (
    <form
      className="flex flex-col items-center gap-3 py-2 text-center"
      onSubmit={(e) => {
        e.preventDefault();
        void remote.receive();
      }}
    >
      <div className="text-base font-semibold text-on-surface">{t("beam.receive.remote.enterPasscodeTitle")}</div>
      <p className="max-w-sm text-sm text-on-surface-variant">{t("beam.receive.remote.enterPasscodeDescription")}</p>
      <div className="flex w-full max-w-sm items-center gap-2">
        <Input
          mono
          spellCheck={false}
          autoComplete="off"
          className="text-center"
          aria-label={t("beam.receive.remote.enterPasscodeTitle")}
          placeholder={PASSCODE_EXAMPLE}
          value={remote.input}
          onChange={(e) => remote.setInput(e.target.value)}
        />
        <Button type="submit" size="icon" aria-label={t("beam.receiveTab")} disabled={!remote.input.trim()}>
          <Send />
        </Button>
      </div>
    </form>
  );
}
