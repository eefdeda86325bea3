// The New Task page's commands as mutations: a page task's single run (the command, then its completion
// event), its batch run, and the crawl form's single and batch starts.
import { useMutation, useQueryClient, type QueryKey, type UseMutationResult } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import type { Unlisten } from "@/lib/bridge";
import { batchCrawl, onPageBatchProgress, startCrawl } from "@/lib/api";
import { friendlyError } from "@/lib/errors";
import { NO_LONGER_SHOWN, useIdMatcher } from "@/lib/match";
import type { BatchSummary, PageBatchProgressEvent, TaskCompletion } from "@/lib/types";
import { rateLimitWaitText } from "@/lib/utils";
import {
  buildBatchPayload,
  buildCrawlPayload,
  type CrawlValues,
  type useBatchCrawlProgress,
  type useCrawlTracking,
} from "./crawl";

// One run of a form at a time, single or batch, shows one error: a new run clears the error that an earlier
// run of the other kind left (such a run holds no answer to keep).
export function clearOtherError(other: Pick<UseMutationResult, "isError" | "reset">) {
  if (other.isError) other.reset();
}

export interface PageTaskCommands<I> {
  single: (input: I, label?: string) => Promise<string>;
  batch: (urls: string[], input: I) => Promise<BatchSummary>;
  onComplete: (handler: (payload: TaskCompletion) => void) => Promise<Unlisten>;
}

// A single run lasts from the command to its completion event, matched by the task id the command answers;
// a completed task's entry is in its history list, which is then read again.
export function usePageTaskRun<I>(task: PageTaskCommands<I>, history: { queryKey: QueryKey }) {
  const client = useQueryClient();
  const matcher = useIdMatcher({ complete: task.onComplete }, "task_id");
  const single = useMutation<string, unknown, { input: I; label: string }>({
    mutationFn: async ({ input, label }) => {
      const m = await matcher().catch(() => null);
      const id = await task.single(input, label || undefined);
      if (!m) throw new Error(NO_LONGER_SHOWN);
      const done = await m.until(id, (event) => event.payload);
      if (done.error) throw done.error;
      return done.filepath ?? "";
    },
    onSuccess: () => client.invalidateQueries({ queryKey: history.queryKey, exact: true }),
  });
  // While the batch runs, a wait of one of its items for the service's rate limit, for as long as it lasts.
  const [wait, setWait] = useState<PageBatchProgressEvent | null>(null);
  useEffect(() => {
    if (!wait) return;
    const timer = setTimeout(() => setWait((old) => (old === wait ? null : old)), wait.retry_in * 1000);
    return () => clearTimeout(timer);
  }, [wait]);
  const batch = useMutation<BatchSummary, unknown, { urls: string[]; input: I }>({
    mutationFn: async ({ urls, input }) => {
      const ours = (e: PageBatchProgressEvent) => e.total === urls.length && urls[e.index - 1] === e.url;
      const stop = await onPageBatchProgress((e) => {
        if (ours(e)) setWait(e);
      }).catch(() => null);
      try {
        return await task.batch(urls, input);
      } finally {
        stop?.();
        setWait(null);
      }
    },
  });
  // A run refused before anything was sent: its message in place of the last run's outcome.
  const [refusal, setRefusal] = useState("");
  const failure = single.error ?? batch.error;

  return {
    running: single.isPending || batch.isPending,
    error: refusal || (failure ? friendlyError(failure) : ""),
    savedPath: single.data ?? "",
    batchAnswer: batch.data ?? null,
    waiting: wait ? rateLimitWaitText(wait.retry_in, `${wait.index} of ${wait.total}`) : "",
    runSingle(input: I, label: string) {
      setRefusal("");
      clearOtherError(batch);
      single.mutate({ input, label });
    },
    runBatch(urls: string[], input: I) {
      setRefusal("");
      clearOtherError(single);
      batch.mutate({ urls, input });
    },
    refuse(message: string) {
      single.reset();
      batch.reset();
      setRefusal(message);
    },
  };
}

// Starts one crawl; a crawl that is waited for is tracked from before the command, so that no event of it is
// missed. A schema that is not JSON fails the start before anything is sent.
export function useStartCrawl(tracking: Pick<ReturnType<typeof useCrawlTracking>, "prepare" | "start">) {
  return useMutation<string, unknown, { url: string; values: CrawlValues }>({
    mutationFn: async ({ url, values: v }) => {
      const payload = buildCrawlPayload(url, v);
      const m = v.wait ? await tracking.prepare() : null;
      const id = await startCrawl(payload, v.label || undefined, v.wait, [...v.formats]);
      if (v.wait) tracking.start(id, m);
      return id;
    },
  });
}

// Runs a batch crawl; its progress comes through its events, which are listened to before it starts.
export function useBatchCrawl(progress: Pick<ReturnType<typeof useBatchCrawlProgress>, "start" | "stop">) {
  return useMutation<string[], unknown, { file: string; values: CrawlValues }>({
    mutationFn: async ({ file, values: v }) => {
      await progress.start();
      return batchCrawl(file, buildBatchPayload(v), v.wait, [...v.formats]);
    },
    onError: () => progress.stop(),
  });
}
