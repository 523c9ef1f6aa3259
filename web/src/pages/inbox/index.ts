/** What the rest of the interface uses of remote checks' screens. */
export { RemoteCheckWorkerPanel } from "./RemoteCheckWorkerPanel";
export { CheckResultView, CheckOutcomeCard } from "./CheckResultView";
