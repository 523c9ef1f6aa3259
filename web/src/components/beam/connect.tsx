/** Beam's place in the pages that open it before the dialog's own module has loaded. */
import { lazy, Suspense } from "react";
import { connectHealthNeighbours, type BeamDialogProps } from "../../lib/health/neighbours";

const BeamModal = lazy(() => import("./BeamModal"));

/** The Health Check's beam dialog: the page's received-payload action is the dialog's import. */
export function HealthBeamDialog({ type, payload, onReceive, onClose }: BeamDialogProps) {
  return (
    <Suspense fallback={null}>
      <BeamModal type={type} payload={payload} onClose={onClose} onImport={onReceive} />
    </Suspense>
  );
}

export function connectBeam(): void {
  connectHealthNeighbours({ BeamDialog: HealthBeamDialog });
}
