// The crawl form's two runs as the form shows them: the single crawl, from its start through the job it
// follows to its end, and the batch crawl with its events; each with what a screen reader hears of it.
import { friendlyError } from "@/lib/errors";
import { statusText } from "@/lib/options";
import { useRun } from "@/lib/runs";
import type { BatchProgressEvent, CrawlCompleteEvent } from "@/lib/types";
import { batchDone, batchEventLabel, batchPercent, waitText, type TrackedEvent } from "./crawl";
import { CRAWL_BATCH, CRAWL_SINGLE, type CrawlOutcome, type CrawlProgress } from "./queries";

// The label of the single crawl's loading bar.
function crawlingText(latest: TrackedEvent | undefined): string {
  const waiting = waitText(latest);
  if (waiting) return waiting;
  if (latest?.status === "completed") return "Saving the crawl's pages...";
  return `Crawling... (${latest?.status ? statusText(latest.status) : "starting"})`;
}

// The words of a crawl's ending that is a failure (or a completion with pages it could not save), as the
// outcome card shows them; none for a plain completion.
function endFailureText(end: CrawlCompleteEvent, completedText: string): string | null {
  const reason = end.error ? friendlyError(end.error) : null;
  if (end.status === "completed") return reason ? `${completedText} ${reason}` : null;
  if (end.status === "failed") return reason ? `Crawl failed: ${reason}` : "Crawl failed.";
  return `Crawl ended: ${statusText(end.status)}${reason ? `. ${reason}` : ""}`;
}

// Submitting until the service answers with its job, then followed while waited for.
export function useSingleCrawl() {
  const run = useRun<CrawlProgress, CrawlOutcome>(CRAWL_SINGLE);
  const state = run?.status === "done" ? run.outcome : run?.progress;
  const jobId = state?.jobId ?? null;
  const submitting = run?.status === "running" && !jobId;
  const tracking = run?.status === "running" && !!jobId;
  const events = state?.events ?? [];
  const latest = events.at(-1);
  // The status the service last told: a wait before the first answer tells none.
  const status = [...events].reverse().find((e) => e.status)?.status ?? "";
  // The last event of a waited-for crawl that has ended.
  const end = run?.status === "done" && run.outcome?.wait ? (latest as CrawlCompleteEvent | undefined) : undefined;
  const pageCount = end?.page_count;
  const completedText = `Crawl completed!${pageCount !== undefined ? ` ${pageCount} pages crawled.` : ""}`;
  const loadingText = tracking ? crawlingText(latest) : "Starting crawl...";
  const endFailure = end ? endFailureText(end, completedText) : null;
  const spoken = submitting
    ? "Starting crawl..."
    : tracking
      ? crawlingText(latest)
      : end
        ? endFailure
          ? null
          : completedText
        : jobId && run?.status === "done"
          ? `Crawl started. Job ID: ${jobId}`
          : null;
  return {
    run,
    jobId,
    submitting,
    tracking,
    // Whether the crawl is waited for; undefined before any start.
    wait: state?.wait,
    latest,
    status,
    end,
    // Where a completed crawl's pages were saved.
    folder: run?.outcome?.folder,
    completedText,
    loadingText,
    spoken,
    // What a screen reader is told at once of an ending that is not a plain completion.
    endFailure,
  };
}
export type SingleCrawl = ReturnType<typeof useSingleCrawl>;

// The batch's events as they come, and how far it has come.
export function useBatchCrawl() {
  const run = useRun<BatchProgressEvent[], BatchProgressEvent[]>(CRAWL_BATCH);
  const running = run?.status === "running";
  const events = (run?.status === "done" ? run.outcome : run?.progress) ?? [];
  const done = batchDone(events);
  const doneText = done ? `${done.done} of ${done.total} URLs done` : null;
  const runningText = `Processing batch crawl...${doneText ? ` (${doneText})` : ""}`;
  return {
    run,
    running,
    events,
    percent: batchPercent(events.at(-1)),
    doneText,
    runningText,
    spoken: running
      ? (waitText(events.at(-1)) ?? runningText)
      : events.length > 0
        ? (doneText ?? batchEventLabel(events.at(-1)!.type))
        : null,
  };
}
export type BatchCrawl = ReturnType<typeof useBatchCrawl>;
