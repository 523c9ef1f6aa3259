import { useState } from "react";
import { errorText } from "../lib/bridge";

/**
 * Runs a user action with a busy flag and an error text. The action returns a text of its own to
 * refuse its input; a thrown error is shown the same way.
 */
export function useAction(action: () => Promise<string | void>) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const run = async () => {
    setError(null);
    setBusy(true);
    try {
      const refusal = await action();
      if (refusal) setError(refusal);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return { error, busy, run };
}
