import { useState } from "react";
import { errorText } from "../lib/bridge";
import { useMounted } from "./useMounted";

/**
 * One request at a time and what came of it: the answer of the last success, or the error text of
 * the last failure (which clears the answer). Answers arriving after the component is gone are dropped.
 */
export function useRequest<T>() {
  const mounted = useMounted();
  const [result, setResult] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const run = async (work: () => Promise<T>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await work();
      if (mounted.current) setResult(answer);
    } catch (err) {
      if (!mounted.current) return;
      setError(errorText(err));
      setResult(null);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return { result, error, busy, run, setError };
}
