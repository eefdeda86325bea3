import { useRef, useState } from "react";
import { friendlyError } from "../../lib/errors";
import { useIdMatcher } from "../../lib/match";
import type { BatchSummary, TaskCompletion } from "../../lib/types";
import type { PageTaskKindInfo } from "./kinds";

// One form's run state: a single task followed to its completion event by task id, or a batch awaited.
export function usePageTaskRun(info: PageTaskKindInfo) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [savedPath, setSavedPath] = useState("");
  const [batchAnswer, setBatchAnswer] = useState<BatchSummary | null>(null);
  const pending = useRef<string | null>(null);
  const matcher = useIdMatcher({ complete: info.onComplete }, "task_id");

  const finish = (id: string, event: TaskCompletion) => {
    if (pending.current !== id) return;
    pending.current = null;
    setRunning(false);
    if (event.error) setError(friendlyError(event.error));
    else if (event.filepath) setSavedPath(event.filepath);
  };

  const runSingle = async (input: Record<string, unknown>, label: string) => {
    setRunning(true);
    setError("");
    setSavedPath("");
    const m = await matcher().catch(() => null);
    let id: string;
    try {
      id = await info.single(input as never, label || undefined);
    } catch (e) {
      setError(friendlyError(e));
      setRunning(false);
      return;
    }
    pending.current = id;
    m?.follow(id, (event) => finish(id, event.payload));
  };

  const runBatch = async (urls: string[], input: Record<string, unknown>) => {
    setRunning(true);
    setError("");
    setBatchAnswer(null);
    try {
      setBatchAnswer(await info.batch(urls, input as never));
    } catch (e) {
      setError(friendlyError(e));
    } finally {
      setRunning(false);
    }
  };

  return { running, error, savedPath, batchAnswer, runSingle, runBatch };
}
