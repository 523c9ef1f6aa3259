/**
 * Beam on the local subnet: the backend offers one sealed payload on a TCP port and announces it;
 * a receiver hears the announcements (events) and pulls the payload from the sender it picked.
 */
import { errorText, isDesktop, listen, type UnlistenFn } from "../bridge";
import { PayloadCipher } from "../cipher/payloadCipher";
import { beamListenNearby, beamPullPayload, beamStartShare, beamStopListening, beamStopShare } from "../commands/beam";
import { SHARE_NAME, beamEnvelope, drawPasscode, readDiscoveredBeam, type BeamType, type DiscoveredBeam } from "./beam";

export interface LocalShare {
  passcode: string;
  port: number;
}

/** Seals the page's data under a new passcode and offers it; null in the browser preview. */
export async function shareLocally(type: BeamType, payload: string): Promise<LocalShare | null> {
  const passcode = drawPasscode();
  const blob = await PayloadCipher.encrypt(beamEnvelope(type, payload), passcode);
  if (!isDesktop()) return null;
  const port = await beamStartShare(blob, SHARE_NAME);
  return { passcode, port };
}

// Stopping what may not run: a refusal is of no interest.
export const stopLocalShare = () => void beamStopShare().catch(() => undefined);
export const stopListeningNearby = () => void beamStopListening().catch(() => undefined);

/** Hears senders on the subnet: each well-formed announcement goes to `heard`. Answers the unlisten. */
export async function listenNearby(heard: (sender: DiscoveredBeam) => void): Promise<UnlistenFn> {
  return listen<unknown>("beam://discovered", (e) => {
    const sender = readDiscoveredBeam(e.payload);
    if (sender) heard(sender);
  });
}

/** Starts the backend's listening once the handler is in place. */
export const startListeningNearby = () => beamListenNearby();

export type PullOutcome = { ok: true; envelope: unknown } | { ok: false; failure: "fetch"; reason: string } | { ok: false; failure: "decrypt" };

/** Fetches the sender's payload and opens it with the passcode. */
export async function pullFrom(sender: DiscoveredBeam, passcode: string): Promise<PullOutcome> {
  let blob: string;
  try {
    blob = await beamPullPayload(sender.ip, sender.port);
  } catch (err) {
    return { ok: false, failure: "fetch", reason: errorText(err) };
  }
  try {
    return { ok: true, envelope: JSON.parse(await PayloadCipher.decrypt(blob, passcode)) as unknown };
  } catch {
    return { ok: false, failure: "decrypt" };
  }
}
