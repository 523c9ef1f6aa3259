/** What other parts of the interface use of the Health Check. */
export { HealthCheckPage, HealthCheckPanel } from "./HealthCheckPage";
export { HealthPrintReport } from "./HealthPrintReport";
export { FixDialog } from "./FixDialog";
