/** Sharing on the local network: one offer at a time, and the listener for nearby offers (events). */
import { invoke } from "../bridge";

/** Offers `payload` under `name`; answers the port it is offered on. */
export const beamStartShare = (payload: string, name: string) => invoke<number>("beam_start_share", { payload, name });
export const beamStopShare = () => invoke<void>("beam_stop_share");
export const beamListenNearby = () => invoke<void>("beam_listen_nearby");
export const beamStopListening = () => invoke<void>("beam_stop_listening");
/** Fetches the offer of a nearby copy; answers its sealed payload. */
export const beamPullPayload = (ip: string, port: number) => invoke<string>("beam_pull_payload", { ip, port });
