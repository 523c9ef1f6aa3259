/**
 * The sharing dialog's state and actions: one local offer or listening, one relay channel, and
 * the messages shown. Closing the dialog (unmounting) ends whatever it started.
 */
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, isDesktop } from "../../lib/bridge";
import { PayloadCipher } from "../../lib/cipher/payloadCipher";
import { beamEnvelope, channelName, checkEnvelope, drawPasscode, relayAddress, type BeamType, type DiscoveredBeam } from "../../lib/beam/beam";
import {
  listenNearby,
  pullFrom,
  shareLocally,
  startListeningNearby,
  stopListeningNearby,
  stopLocalShare,
  type LocalShare,
} from "../../lib/beam/local";
import { receiveFromRelay, shareOnRelay, type RelayChannel } from "../../lib/beam/relay";

export type RemoteStatus = "preparing" | "waiting" | "sending";

export function useBeam(type: BeamType, payload: string, onImport: (data: unknown) => void) {
  const { t } = useTranslation();
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  // local share
  const [localShare, setLocalShare] = useState<LocalShare | null>(null);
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

  const relay = useRef<RelayChannel | null>(null);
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

  /** Ends the relay channel: it closes, and one still being prepared is never opened. */
  const closeRelay = () => {
    relayEpoch.current += 1;
    const channel = relay.current;
    relay.current = null;
    channel?.close();
  };

  useEffect(
    () => () => {
      closeRelay();
      stopListening();
      if (isDesktop()) {
        stopLocalShare();
        stopListeningNearby();
      }
    },
    [],
  );

  /** Imports a received envelope; false (with the reason shown) when it is refused. */
  const applyImport = (envelope: unknown): boolean => {
    const checked = checkEnvelope(envelope, type);
    if ("mismatch" in checked) {
      setError(t("beam.typeMismatch", checked.mismatch));
      return false;
    }
    if ("rejected" in checked) {
      setError(t("beam.importRejected", { reason: checked.rejected }));
      return false;
    }
    importRef.current(checked.data);
    return true;
  };

  // ---------- local subnet ----------

  const startLocalShare = async () => {
    clearMessages();
    try {
      const share = await shareLocally(type, payload);
      if (share) setLocalShare(share);
    } catch (err) {
      setError(errorText(err));
    }
  };

  const endLocalShare = () => {
    setLocalShare(null);
    stopLocalShare();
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
      unlisten.current = await listenNearby((sender) =>
        setSenders((list) => (list.some((s) => s.ip === sender.ip && s.port === sender.port) ? list : [...list, sender])),
      );
      setListening(true);
      await startListeningNearby();
    } catch (err) {
      setError(errorText(err));
    }
  };

  const stopScan = () => {
    stopListening();
    setListening(false);
    setSelected(null);
    setLocalInput("");
    stopListeningNearby();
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
      const pulled = await pullFrom(selected, localInput.trim());
      if (!pulled.ok) {
        setError(pulled.failure === "fetch" ? pulled.reason : t("beam.localDecryptFailed"));
        return;
      }
      if (!applyImport(pulled.envelope)) return;
      setSuccess(t("beam.localReceived"));
      setSelected(null);
      setLocalInput("");
    } finally {
      setPulling(false);
    }
  };

  const backToList = () => {
    setSelected(null);
    setLocalInput("");
  };

  // ---------- public relay ----------

  /** Before a relay channel opens: the local medium stops and the previous channel closes. */
  const leaveLocalAndOldRelay = () => {
    if (isDesktop()) {
      stopLocalShare();
      stopListeningNearby();
    }
    stopListening();
    setLocalShare(null);
    setListening(false);
    setSelected(null);
    closeRelay();
  };

  const startRemoteShare = async () => {
    clearMessages();
    setRemoteStatus("preparing");
    leaveLocalAndOldRelay();
    const epoch = relayEpoch.current;
    try {
      const passcode = drawPasscode();
      setRemotePasscode(passcode);
      const channel = await channelName(passcode);
      if (relayEpoch.current !== epoch) return;
      const sealed = await PayloadCipher.encrypt(beamEnvelope(type, payload), passcode);
      if (relayEpoch.current !== epoch) return;
      relay.current = shareOnRelay(relayAddress(channel), sealed, {
        waiting: () => setRemoteStatus("waiting"),
        sending: () => setRemoteStatus("sending"),
        delivered: () => {
          setSuccess(t("beam.remoteDelivered"));
          setRemoteStatus(null);
          closeRelay();
        },
        failed: () => {
          setError(t("beam.relayShareError"));
          setRemoteStatus(null);
        },
        closed: () => setRemoteStatus(null),
      });
    } catch (err) {
      if (relayEpoch.current !== epoch) return;
      setError(errorText(err));
      setRemoteStatus(null);
    }
  };

  const startRemoteReceive = async () => {
    const passcode = remoteInput.trim();
    if (!passcode) return;
    clearMessages();
    setFetching(true);
    leaveLocalAndOldRelay();
    const epoch = relayEpoch.current;
    const finish = () => {
      setFetching(false);
      closeRelay();
    };
    const failDecrypt = () => {
      setError(t("beam.remoteDecryptFailed"));
      finish();
    };
    try {
      const channel = await channelName(passcode);
      if (relayEpoch.current !== epoch) return;
      const link: RelayChannel = receiveFromRelay(relayAddress(channel), {
        async payload(sealed, confirm) {
          const mine = () => relay.current === link;
          let envelope: unknown;
          try {
            envelope = JSON.parse(await PayloadCipher.decrypt(sealed, passcode));
          } catch {
            if (mine()) failDecrypt();
            return;
          }
          if (!mine()) return;
          if (!applyImport(envelope)) {
            finish();
            return;
          }
          setSuccess(t("beam.remoteReceived"));
          confirm();
          finish();
        },
        unreadable: failDecrypt,
        failed: () => {
          setError(t("beam.relayReceiveError"));
          setFetching(false);
        },
      });
      relay.current = link;
    } catch (err) {
      if (relayEpoch.current !== epoch) return;
      setError(errorText(err));
      setFetching(false);
    }
  };

  /** Cancel of a relay share: the channel closes, so a later "ready" gets nothing. */
  const cancelRemoteShare = () => {
    closeRelay();
    setRemoteStatus(null);
  };

  return {
    error,
    success,
    clearMessages,
    local: { share: localShare, startShare: startLocalShare, stopShare: endLocalShare },
    scan: {
      listening,
      senders,
      selected,
      passcode: localInput,
      pulling,
      start: startScan,
      stop: stopScan,
      select: setSelected,
      setPasscode: setLocalInput,
      pull,
      backToList,
    },
    remote: {
      passcode: remotePasscode,
      status: remoteStatus,
      startShare: startRemoteShare,
      cancelShare: cancelRemoteShare,
      input: remoteInput,
      setInput: setRemoteInput,
      fetching,
      receive: startRemoteReceive,
    },
  };
}

export type BeamSession = ReturnType<typeof useBeam>;
