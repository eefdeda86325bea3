// The New Task page's work as runs that outlive the page: a page task's single run (the command, then its
// completion event), its batch run, and the crawl form's single and batch starts. Each form shows the runs
// under its keys, so leaving the page or choosing another type and coming back shows them as they stand.
import { useQueryClient, type QueryKey } from "@tanstack/react-query";
import { useState } from "react";
import {
  batchCrawl,
  getJobDetail,
  onBatchProgress,
  onPageBatchProgress,
  onPageTaskProgress,
  startCrawl,
} from "@/lib/api";
import type { Unlisten } from "@/lib/bridge";
import { matchById } from "@/lib/match";
import { clearRun, startRun, useRun, type Report } from "@/lib/runs";
import type {
  BatchProgressEvent,
  BatchSummary,
  CrawlCompleteEvent,
  PageBatchProgressEvent,
  TaskCompletion,
} from "@/lib/types";
import { rateLimitWaitText } from "@/lib/utils";
import {
  buildBatchPayload,
  buildCrawlPayload,
  crawlListeners,
  followEvents,
  type CrawlValues,
  type TrackedEvent,
} from "./crawl";

// The keys of the New Task page's runs begin with this.
export const TASK_RUNS = "task:";
export const runKey = (kind: string, mode: "single" | "batch") => `${TASK_RUNS}${kind}:${mode}`;

export interface PageTaskCommands<I> {
  single: (input: I, label?: string) => Promise<string>;
  batch: (urls: string[], input: I) => Promise<BatchSummary>;
  onComplete: (handler: (payload: TaskCompletion) => void) => Promise<Unlisten>;
}

// A single run's saved page, and why its history entry could not be written (empty when it was).
interface SavedPage {
  filepath: string;
  historyError: string;
}

// A start refused before anything was sent, in place of its mode's last outcome; each refusal is one of
// its own, so that it is told once.
export interface Refusal {
  message: string;
}

// A failure as a form shows it: the error, and what makes it this failure (a run, a refusal).
export interface Failure {
  error: unknown;
  identity: object;
}

// The failure of a run, or none.
export const runFailure = (run: { status: string; error: unknown } | undefined): Failure | null =>
  run?.status === "failed" ? { error: run.error, identity: run } : null;

// A wait for the service's rate limit reported as its text, and the empty text once it has lasted.
function rateLimitWaits(report: Report<string>) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    tell(seconds: number, item?: string) {
      clearTimeout(timer);
      report(rateLimitWaitText(seconds, item));
      timer = setTimeout(() => report(""), seconds * 1000);
    },
    stop: () => clearTimeout(timer),
  };
}

// A single run lasts from the command to its completion event, matched by the task id the command answers
// (listening starts before the command, so an event that comes before the answer is kept); a completed
// task's entry is in its history list, which is then read again; its waits for the rate limit are its
// progress. A form has at most one run at a time, single or batch; each mode shows the outcome of its own
// last run (or refused start) alone.
export function usePageTaskRun<I>(kind: string, task: PageTaskCommands<I>, history: { queryKey: QueryKey }) {
  const client = useQueryClient();
  const singleKey = runKey(kind, "single");
  const batchKey = runKey(kind, "batch");
  // Each run reports its request's wait for the service's rate limit, for as long as it lasts.
  const single = useRun<string, SavedPage>(singleKey);
  const batch = useRun<string, BatchSummary>(batchKey);
  const [refusals, setRefusals] = useState<{ single?: Refusal; batch?: Refusal }>({});

  return {
    // The run under way, single or batch, if any.
    running: single?.status === "running" ? "single" : batch?.status === "running" ? "batch" : null,
    failure(batchMode: boolean): Failure | null {
      const refusal = batchMode ? refusals.batch : refusals.single;
      return refusal ? { error: refusal.message, identity: refusal } : runFailure(batchMode ? batch : single);
    },
    single,
    savedPath: single?.status === "done" ? (single.outcome?.filepath ?? "") : "",
    // The saved page is missing from its history list, and why.
    historyError: single?.status === "done" ? (single.outcome?.historyError ?? "") : "",
    batchAnswer: batch?.status === "done" ? (batch.outcome ?? null) : null,
    waiting: (batch?.status === "running" ? batch.progress : single?.status === "running" ? single.progress : "") ?? "",
    runSingle(input: I, label: string) {
      setRefusals((old) => ({ ...old, single: undefined }));
      startRun<string, SavedPage>(
        singleKey,
        async (report) => {
          const m = await matchById({ complete: task.onComplete, progress: onPageTaskProgress }, "task_id");
          const waits = rateLimitWaits(report);
          try {
            const id = await task.single(input, label || undefined);
            const done = await m.until(id, (event) => {
              if (event.kind === "complete") return event.payload;
              waits.tell(event.payload.retry_in);
              return undefined;
            });
            if (done.error) throw done.error;
            void client.invalidateQueries({ queryKey: history.queryKey, exact: true });
            return { filepath: done.filepath ?? "", historyError: done.history_error ?? "" };
          } finally {
            waits.stop();
            m.stop();
          }
        },
        "",
      );
    },
    runBatch(urls: string[], input: I) {
      setRefusals((old) => ({ ...old, batch: undefined }));
      startRun<string, BatchSummary>(
        batchKey,
        async (report) => {
          const ours = (e: PageBatchProgressEvent) => e.total === urls.length && urls[e.index - 1] === e.url;
          const waits = rateLimitWaits(report);
          const stop = await onPageBatchProgress((e) => {
            if (ours(e)) waits.tell(e.retry_in, `${e.index} of ${e.total}`);
          }).catch(() => null);
          try {
            return await task.batch(urls, input);
          } finally {
            waits.stop();
            stop?.();
          }
        },
        "",
      );
    },
    refuse(message: string, batchMode: boolean) {
      clearRun(batchMode ? batchKey : singleKey);
      setRefusals((old) => ({ ...old, [batchMode ? "batch" : "single"]: { message } }));
    },
  };
}

export const CRAWL_SINGLE = runKey("crawl", "single");
export const CRAWL_BATCH = runKey("crawl", "batch");

// A single crawl as it goes: the job once the service has answered, and the crawl's events (a "started"
// one first) while it is waited for.
export interface CrawlProgress {
  jobId: string | null;
  wait: boolean;
  events: TrackedEvent[];
}
// A crawl's end: its events, and where its pages were saved when it completed.
export interface CrawlOutcome extends CrawlProgress {
  folder: string | null;
}

// The folder of a completed crawl's pages, from its job; none when the job cannot be read.
async function crawlFolder(jobId: string): Promise<string | null> {
  try {
    const job = await getJobDetail(jobId);
    return job.output_dir ? `output/crawls/${job.output_dir}` : null;
  } catch {
    return null;
  }
}

// Starts one crawl; a crawl that is waited for is followed from before the command, so that no event of it
// is missed, until its "crawl-complete". A schema that is not JSON fails the start before anything is sent.
export function startSingleCrawl(url: string, v: CrawlValues): void {
  startRun<CrawlProgress, CrawlOutcome>(
    CRAWL_SINGLE,
    async (report) => {
      const payload = buildCrawlPayload(url, v);
      const m = v.wait ? await matchById(crawlListeners, "job_id") : null;
      try {
        const jobId = await startCrawl(payload, v.label || undefined, v.wait, [...v.formats]);
        if (!m) return { jobId, wait: false, events: [], folder: null };
        const events = followEvents<TrackedEvent>([{ job_id: jobId, status: "started" }], (list) =>
          report({ jobId, wait: true, events: list }),
        );
        const end = await new Promise<CrawlCompleteEvent>((resolve) =>
          m.follow(jobId, (event) => {
            events.add(event.payload);
            if (event.kind === "complete") resolve(event.payload);
          }),
        );
        events.stop();
        const folder = end.status === "completed" ? await crawlFolder(jobId) : null;
        return { jobId, wait: true, events: events.list(), folder };
      } finally {
        m?.stop();
      }
    },
    { jobId: null, wait: v.wait, events: [] },
  );
}

// How long the last batch event may come after the command's answer: they travel apart.
const LAST_EVENT_GRACE_MS = 3000;

// Runs a batch crawl; its progress is its "batch-progress" events, listened to before it starts and until
// its last one ("batch_done" or "no_urls") or its failure.
export function startBatchCrawl(file: string, v: CrawlValues): void {
  startRun<BatchProgressEvent[], BatchProgressEvent[]>(
    CRAWL_BATCH,
    async (report: Report<BatchProgressEvent[]>) => {
      let ended: () => void = () => {};
      const last = new Promise<void>((resolve) => (ended = resolve));
      const events = followEvents<BatchProgressEvent>([], report);
      const stop = await onBatchProgress((event) => {
        events.add(event);
        if (event.type === "batch_done" || event.type === "no_urls") ended();
      });
      try {
        await batchCrawl(file, buildBatchPayload(v), v.wait, [...v.formats]);
        await Promise.race([last, new Promise((resolve) => setTimeout(resolve, LAST_EVENT_GRACE_MS))]);
        return events.list();
      } finally {
        events.stop();
        stop();
      }
    },
    [],
  );
}
