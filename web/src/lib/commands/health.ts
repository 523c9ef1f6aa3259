/** The Health Check's commands: the report, and applying a local fix. */
import { invoke } from "../bridge";
import type { FixRequest, FixResult } from "../health/fixes";
import type { HealthReport } from "../health/types";

export const healthCheck = () => invoke<HealthReport>("health_check");
export const applyFix = (req: FixRequest) => invoke<FixResult>("apply_fix", { req });
