import { useState } from "react";
import { friendlyError } from "../lib/errors";

// One command per press: clears the held result and error, then holds the answer or the failure.
// `accept` turns an answer into the result, or into an error text.
export function useRunOnce<A, R>(accept: (answer: A) => { result: R } | { error: string }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<R | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (call: () => Promise<A>) => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      const outcome = accept(await call());
      if ("error" in outcome) setError(outcome.error);
      else setResult(outcome.result);
    } catch (e) {
      setError(friendlyError(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, result, error, run };
}
