import { useEffect, useRef, useState, type ReactNode } from "react";
import { ArrowLeft, Download, Globe, Loader2, Radio, Send, Upload, Wifi, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, Input } from "../ui";
import { cn } from "../../lib/cn";
import { errorText, invoke, isDesktop, listen } from "../../lib/bridge";
import { PayloadCipher } from "../../lib/cipher/payloadCipher";
import {
  PASSCODE_EXAMPLE,
  SHARE_NAME,
  beamEnvelope,
  channelName,
  drawPasscode,
  readDiscoveredBeam,
  relayAddress,
  validateConnectionImport,
  type BeamType,
  type DiscoveredBeam,
} from "../../lib/beam/beam";

export interface BeamModalProps {
  type: BeamType;
  /** The page's data as a JSON text. */
  payload: string;
  onClose: () => void;
  /** Receives the imported data: for connections the checked list, for diagnostics the data as sent. */
  onImport: (data: unknown) => void;
}

type Direction = "share" | "receive";
type Medium = "local" | "remote";
type RemoteStatus = "preparing" | "waiting" | "sending";

const quiet = (cmd: string) => void invoke(cmd).catch(() => undefined);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function PasscodeBox({ passcode }: { passcode: string }) {
  return (
    <div className="w-full rounded-xl bg-surface-container-low px-4 py-3 text-center">
      <div className="eyebrow mb-1">AES-GCM PASSCODE</div>
      <div className="select-all break-all font-mono text-lg font-semibold text-primary" data-testid="beam-passcode">
        {passcode}
      </div>
    </div>
  );
}

function Segmented<T extends string>({ value, options, onChange, label }: { value: T; options: Array<{ value: T; label: string; icon: ReactNode }>; onChange: (v: T) => void; label: string }) {
  return (
    <div role="tablist" aria-label={label} className="grid grid-cols-2 gap-1 rounded-xl bg-surface-container p-1">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="tab"
          aria-selected={value === o.value}
          onClick={() => onChange(o.value)}
          className={cn(
            "flex items-center justify-center gap-2 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors [&_svg]:size-4",
            value === o.value ? "bg-card text-on-surface shadow-sm" : "text-on-surface-variant hover:text-on-surface",
          )}
        >
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}

/** Sends a page's data to another copy, or receives one, over the local subnet or the public relay. */
export function BeamModal({ type, payload, onClose, onImport }: BeamModalProps) {
  const { t } = useTranslation();
  const [direction, setDirection] = useState<Direction>("share");
  const [medium, setMedium] = useState<Medium>("local");
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  // local share
  const [localShare, setLocalShare] = useState<{ passcode: string; port: number } | null>(null);
  // local receive
  const [listening, setListening] = useState(false);
  const [senders, setSenders] = useState<DiscoveredBeam[]>([]);
  const [selected, setSelected] = useState<DiscoveredBeam | null>(null);
  const [localInput, setLocalInput] = useState("");
  const [pulling, setPulling] = useState(false);
  // remote share and receive
  const [remotePasscode, setRemotePasscode] = useState<string | null>(null);
  const [remoteStatus, setRemoteStatus] = useState<RemoteStatus | null>(null);
  const [remoteInput, setRemoteInput] = useState("");
  const [fetching, setFetching] = useState(false);

  const socket = useRef<WebSocket | null>(null);
  // Counts relay channels ended; a share or receive still preparing when it moves on opens nothing.
  const relayEpoch = useRef(0);
  const unlisten = useRef<(() => Promise<void>) | null>(null);
  const importRef = useRef(onImport);
  importRef.current = onImport;

  const clearMessages = () => {
    setError(null);
    setSuccess(null);
  };

  const stopListening = () => {
    const fn = unlisten.current;
    unlisten.current = null;
    if (fn) void fn().catch(() => undefined);
  };

  /** Ends the relay channel: the socket closes, and one still being prepared is never opened. */
  const closeSocket = () => {
    relayEpoch.current += 1;
    const ws = socket.current;
    socket.current = null;
    ws?.close();
  };

  // Closing the dialog ends whatever it started.
  useEffect(
    () => () => {
      closeSocket();
      stopListening();
      if (isDesktop()) {
        quiet("beam_stop_share");
        quiet("beam_stop_listening");
      }
    },
    [],
  );

  /** Imports a received envelope; false (with the reason shown) when it is refused. */
  const applyImport = (envelope: unknown): boolean => {
    const env = isObject(envelope) ? envelope : {};
    const got = env.type === undefined || env.type === null ? "" : String(env.type);
    if (got !== type) {
      setError(`Data type mismatch: Expected ${type}, got ${got}`);
      return false;
    }
    if (type === "connections") {
      const checked = validateConnectionImport(env.data);
      if ("error" in checked) {
        setError(`Import rejected: ${checked.error}`);
        return false;
      }
      importRef.current(checked.ok);
      return true;
    }
    importRef.current(env.data);
    return true;
  };

  // ---------- local subnet ----------

  const startLocalShare = async () => {
    clearMessages();
    try {
      const passcode = drawPasscode();
      const blob = await PayloadCipher.encrypt(beamEnvelope(type, payload), passcode);
      if (!isDesktop()) return;
      const port = await invoke<number>("beam_start_share", { payload: blob, name: SHARE_NAME });
      setLocalShare({ passcode, port });
    } catch (err) {
      setError(errorText(err));
    }
  };

  const stopLocalShare = () => {
    setLocalShare(null);
    quiet("beam_stop_share");
  };

  const startScan = async () => {
    setSenders([]);
    setSelected(null);
    setLocalInput("");
    clearMessages();
    if (!isDesktop()) {
      setError(t("beam.notInApp"));
      return;
    }
    stopListening();
    try {
      unlisten.current = await listen<unknown>("beam://discovered", (e) => {
        const sender = readDiscoveredBeam(e.payload);
        if (!sender) return;
        setSenders((list) => (list.some((s) => s.ip === sender.ip && s.port === sender.port) ? list : [...list, sender]));
      });
      setListening(true);
      await invoke("beam_listen_nearby");
    } catch (err) {
      setError(errorText(err));
    }
  };

  const stopScan = () => {
    stopListening();
    setListening(false);
    setSelected(null);
    setLocalInput("");
    quiet("beam_stop_listening");
  };

  const pull = async () => {
    if (!selected) return;
    clearMessages();
    if (!isDesktop()) {
      setError(t("beam.notInApp"));
      return;
    }
    setPulling(true);
    try {
      let blob: string;
      try {
        blob = await invoke<string>("beam_pull_payload", { ip: selected.ip, port: selected.port });
      } catch (err) {
        setError(errorText(err));
        return;
      }
      let envelope: unknown;
      try {
        envelope = JSON.parse(await PayloadCipher.decrypt(blob, localInput.trim()));
      } catch {
        setError(t("beam.outcome.localDecryptFailed"));
        return;
      }
      if (!applyImport(envelope)) return;
      setSuccess(t("beam.outcome.localReceived"));
      setSelected(null);
      setLocalInput("");
    } finally {
      setPulling(false);
    }
  };

  // ---------- public relay ----------

  /** Before a relay channel opens: the local medium stops and the previous socket closes. */
  const leaveLocalAndOldSocket = () => {
    if (isDesktop()) {
      quiet("beam_stop_share");
      quiet("beam_stop_listening");
    }
    stopListening();
    setLocalShare(null);
    setListening(false);
    setSelected(null);
    closeSocket();
  };

  const openSocket = (url: string): WebSocket => {
    const ws = new WebSocket(url);
    socket.current = ws;
    return ws;
  };

  const startRemoteShare = async () => {
    clearMessages();
    setRemoteStatus("preparing");
    leaveLocalAndOldSocket();
    const epoch = relayEpoch.current;
    let ws: WebSocket;
    let blob: string;
    try {
      const passcode = drawPasscode();
      setRemotePasscode(passcode);
      const channel = await channelName(passcode);
      if (relayEpoch.current !== epoch) return;
      blob = await PayloadCipher.encrypt(beamEnvelope(type, payload), passcode);
      if (relayEpoch.current !== epoch) return;
      ws = openSocket(relayAddress(channel));
    } catch (err) {
      if (relayEpoch.current !== epoch) return;
      setError(errorText(err));
      setRemoteStatus(null);
      return;
    }
    const mine = () => socket.current === ws;
    ws.onopen = () => mine() && setRemoteStatus("waiting");
    ws.onmessage = (e) => {
      if (!mine()) return;
      let message: unknown;
      try {
        message = JSON.parse(String(e.data));
      } catch {
        return;
      }
      const action = isObject(message) ? message.action : undefined;
      if (action === "ready") {
        ws.send(JSON.stringify({ action: "payload", data: blob }));
        setRemoteStatus("sending");
      } else if (action === "success") {
        setSuccess(t("beam.outcome.remoteSent"));
        setRemoteStatus(null);
        closeSocket();
      }
    };
    ws.onerror = () => {
      if (!mine()) return;
      setError(t("beam.outcome.relayError"));
      setRemoteStatus(null);
    };
    ws.onclose = () => mine() && setRemoteStatus(null);
  };

  const startRemoteReceive = async () => {
    const passcode = remoteInput.trim();
    if (!passcode) return;
    clearMessages();
    setFetching(true);
    leaveLocalAndOldSocket();
    const epoch = relayEpoch.current;
    let ws: WebSocket;
    try {
      const channel = await channelName(passcode);
      if (relayEpoch.current !== epoch) return;
      ws = openSocket(relayAddress(channel));
    } catch (err) {
      if (relayEpoch.current !== epoch) return;
      setError(errorText(err));
      setFetching(false);
      return;
    }
    const mine = () => socket.current === ws;
    const finish = () => {
      setFetching(false);
      closeSocket();
    };
    ws.onopen = () => mine() && ws.send(JSON.stringify({ action: "ready" }));
    ws.onmessage = async (e) => {
      if (!mine()) return;
      let envelope: unknown;
      try {
        const message: unknown = JSON.parse(String(e.data));
        if (!isObject(message) || message.action !== "payload") return;
        envelope = JSON.parse(await PayloadCipher.decrypt(String(message.data), passcode));
      } catch {
        if (!mine()) return;
        setError(t("beam.outcome.remoteDecryptFailed"));
        finish();
        return;
      }
      if (!mine()) return;
      if (!applyImport(envelope)) {
        finish();
        return;
      }
      setSuccess(t("beam.outcome.remoteReceived"));
      ws.send(JSON.stringify({ action: "success" }));
      finish();
    };
    ws.onerror = () => {
      if (!mine()) return;
      setError(t("beam.outcome.relayConnectFailed"));
      setFetching(false);
    };
  };

  /** Cancel of a relay share: the socket closes, so a later "ready" gets nothing. */
  const cancelRemoteShare = () => {
    closeSocket();
    setRemoteStatus(null);
  };

  // ---------- views ----------

  const spinner = <Loader2 className="size-8 animate-spin text-primary" aria-hidden="true" />;
  const idle = (title: string, description: string, action: ReactNode) => (
    <div className="flex flex-col items-center gap-3 py-4 text-center">
      <div className="text-base font-semibold text-on-surface">{title}</div>
      <p className="max-w-sm text-sm text-on-surface-variant">{description}</p>
      {action}
    </div>
  );

  let view: ReactNode;
  if (direction === "share" && medium === "local") {
    view = localShare ? (
      <div className="flex flex-col items-center gap-3 py-2 text-center">
        {spinner}
        <div className="text-base font-semibold text-on-surface">{t("beam.share.local.activeTitle")}</div>
        <p className="text-sm text-on-surface-variant">{t("beam.share.local.activeDescription")}</p>
        <PasscodeBox passcode={localShare.passcode} />
        <Badge variant="secondary" className="font-mono">
          {t("beam.outcome.tcpPort", { port: localShare.port })}
        </Badge>
        <Button variant="destructive" onClick={stopLocalShare}>
          {t("beam.share.local.stopSharing")}
        </Button>
      </div>
    ) : (
      idle(
        t("beam.share.local.idleTitle"),
        t(type === "connections" ? "beam.share.local.idleDescriptionConnections" : "beam.share.local.idleDescriptionDiagnostics"),
        <Button onClick={() => void startLocalShare()}>
          <Radio />
          {t("beam.share.local.startButton")}
        </Button>,
      )
    );
  } else if (direction === "share") {
    view = remoteStatus ? (
      <div className="flex flex-col items-center gap-3 py-2 text-center">
        {spinner}
        {remotePasscode && <PasscodeBox passcode={remotePasscode} />}
        <p className="text-sm text-on-surface-variant" role="status">
          {t(`beam.share.remote.${remoteStatus}Status`)}
        </p>
        <Button variant="outline" onClick={cancelRemoteShare}>
          {t("beam.cancelButton")}
        </Button>
      </div>
    ) : (
      idle(
        t("beam.share.remote.idleTitle"),
        t("beam.share.remote.idleDescription"),
        <Button onClick={() => void startRemoteShare()}>
          <Globe />
          {t("beam.share.remote.connectButton")}
        </Button>,
      )
    );
  } else if (medium === "local") {
    if (!listening) {
      view = idle(
        t("beam.receive.local.idleTitle"),
        t("beam.receive.local.idleDescription"),
        <Button onClick={() => void startScan()}>
          <Wifi />
          {t("beam.receive.local.scanButton")}
        </Button>,
      );
    } else {
      view = (
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-2">
            <span className="flex items-center gap-2 text-sm text-on-surface-variant">
              <Loader2 className="size-4 animate-spin text-primary" aria-hidden="true" />
              {t("beam.receive.local.scanningLabel")}
            </span>
            <Button variant="ghost" size="sm" onClick={stopScan}>
              {t("beam.receive.local.stopScan")}
            </Button>
          </div>
          {selected ? (
            <form
              className="flex flex-col gap-3"
              onSubmit={(e) => {
                e.preventDefault();
                void pull();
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
                <Input mono spellCheck={false} autoComplete="off" placeholder={PASSCODE_EXAMPLE} value={localInput} onChange={(e) => setLocalInput(e.target.value)} />
              </label>
              <div className="flex items-center justify-between gap-2">
                <Button
                  type="button"
                  variant="ghost"
                  size="sm"
                  onClick={() => {
                    setSelected(null);
                    setLocalInput("");
                  }}
                >
                  <ArrowLeft />
                  {t("beam.receive.local.backToList")}
                </Button>
                <Button type="submit" disabled={!localInput.trim() || pulling} loading={pulling}>
                  <Download />
                  {t("beam.receive.local.pullButton")}
                </Button>
              </div>
            </form>
          ) : senders.length === 0 ? (
            <p className="py-6 text-center text-sm text-on-surface-variant">{t("beam.receive.local.noBeamsDetected")}</p>
          ) : (
            <ul className="flex flex-col gap-2">
              {senders.map((s) => (
                <li key={`${s.ip}:${s.port}`} className="flex items-center justify-between gap-2 rounded-lg bg-surface-container-low px-3 py-2">
                  <span className="min-w-0">
                    <span className="block truncate text-sm font-medium text-on-surface">{s.name}</span>
                    <span className="block font-mono text-xs text-on-surface-variant">
                      {s.ip}:{s.port}
                    </span>
                  </span>
                  <Button size="sm" variant="outline" onClick={() => setSelected(s)}>
                    {t("beam.receive.local.pullButton")}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      );
    }
  } else {
    view = fetching ? (
      <div className="flex flex-col items-center gap-3 py-4 text-center">
        {spinner}
        <div className="text-base font-semibold text-on-surface">{t("beam.receive.remote.fetchingTitle")}</div>
        <p className="max-w-sm text-sm text-on-surface-variant">{t("beam.receive.remote.fetchingDescription")}</p>
      </div>
    ) : (
      <form
        className="flex flex-col items-center gap-3 py-2 text-center"
        onSubmit={(e) => {
          e.preventDefault();
          void startRemoteReceive();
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
            value={remoteInput}
            onChange={(e) => setRemoteInput(e.target.value)}
          />
          <Button type="submit" size="icon" aria-label={t("beam.receiveTab")} disabled={!remoteInput.trim()}>
            <Send />
          </Button>
        </div>
      </form>
    );
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/50 p-6 backdrop-blur-sm" role="dialog" aria-modal="true" aria-label={t("beam.title")}>
      <Card elevated className="flex w-full max-w-lg flex-col gap-4 p-6">
        <div className="flex items-center justify-between gap-3">
          <div className="flex items-center gap-2">
            <h2 className="text-lg font-semibold text-text-heading">{t("beam.title")}</h2>
            <Badge variant="info">{t(type === "connections" ? "beam.badgeConnections" : "beam.badgeDiagnostics")}</Badge>
          </div>
          <Button variant="ghost" size="icon-sm" aria-label={t("beam.closeButton")} onClick={onClose}>
            <X />
          </Button>
        </div>
        <Segmented
          label={t("beam.title")}
          value={direction}
          onChange={(d) => {
            setDirection(d);
            clearMessages();
          }}
          options={[
            { value: "share", label: t("beam.shareTab"), icon: <Upload /> },
            { value: "receive", label: t("beam.receiveTab"), icon: <Download /> },
          ]}
        />
        <Segmented
          label={t("beam.title")}
          value={medium}
          onChange={setMedium}
          options={[
            { value: "local", label: t("beam.localMedium"), icon: <Wifi /> },
            { value: "remote", label: t("beam.remoteMedium"), icon: <Globe /> },
          ]}
        />
        {error && (
          <p className="rounded-lg bg-destructive/10 px-3 py-2 text-sm text-destructive" role="alert">
            {error}
          </p>
        )}
        {success && (
          <p className="rounded-lg bg-success/10 px-3 py-2 text-sm text-success" role="status">
            {success}
          </p>
        )}
        {view}
        <div className="flex justify-end border-t border-border/50 pt-3">
          <Button variant="outline" onClick={onClose}>
            {t("beam.closeButton")}
          </Button>
        </div>
      </Card>
    </div>
  );
}

export default BeamModal;
