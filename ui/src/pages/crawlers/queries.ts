// The crawlers' server state: their log, one of the history lists, and a crawler run (the command, then
// its events, matched by the task id the command answers) kept as a run that outlives the page.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { listCrawlerHistory, onCrawlerComplete, onCrawlerProgress, runCrawler } from "@/lib/api";
import { matchById } from "@/lib/match";
import { historyListQuery } from "@/lib/queries";
import { startRun, useRun } from "@/lib/runs";
import type { CrawlerInput } from "@/lib/types";
import { rateLimitWaitText } from "@/lib/utils";

export const crawlerHistoryQuery = () => historyListQuery("crawler-history", listCrawlerHistory);

const crawlerListeners = { progress: onCrawlerProgress, complete: onCrawlerComplete };

// The keys of the crawlers' runs begin with this; each crawler has one.
export const CRAWLER_RUNS = "crawler:";
const runKey = (crawlerId: string) => `${CRAWLER_RUNS}${crawlerId}`;

export const RUNNING = "Running crawler...";

export interface CrawlerResult {
  filepath: string;
  itemCount: number;
  // Why the run's crawler log entry could not be written; empty when it was.
  historyError: string;
}

// The crawler's last run: its progress text while it runs, then its result or error. A finished run's entry
// is in the crawler log, which is then read again.
export function useCrawlerRun(crawlerId: string) {
  const client = useQueryClient();
  const key = runKey(crawlerId);
  const run = useRun<string, CrawlerResult | null>(key);
  const start = useCallback(
    (input: CrawlerInput) =>
      startRun<string, CrawlerResult | null>(
        key,
        async (report) => {
          const m = await matchById(crawlerListeners, "task_id");
          try {
            const id = await runCrawler(input);
            // A wait for the service's rate limit shows for as long as it lasts, then the page again.
            let timer: ReturnType<typeof setTimeout> | undefined;
            const done = await m
              .until(id, (event) => {
                if (event.kind === "complete") return event.payload;
                const { page, total_pages: total, retry_in: wait } = event.payload;
                const fetching = `Fetching page ${page} of ${total}...`;
                clearTimeout(timer);
                if (wait === undefined) {
                  report(fetching);
                } else {
                  report(rateLimitWaitText(wait, `page ${page} of ${total}`));
                  timer = setTimeout(() => report(fetching), wait * 1000);
                }
                return undefined;
              })
              .finally(() => clearTimeout(timer));
            if (done.error) throw done.error;
            void client.invalidateQueries({ queryKey: crawlerHistoryQuery().queryKey, exact: true });
            return done.filepath
              ? { filepath: done.filepath, itemCount: done.item_count ?? 0, historyError: done.history_error ?? "" }
              : null;
          } finally {
            m.stop();
          }
        },
        RUNNING,
      ),
    [client, key],
  );
  return {
    running: run?.status === "running",
    progress: run?.status === "running" ? (run.progress ?? RUNNING) : RUNNING,
    result: run?.status === "done" ? (run.outcome ?? null) : null,
    error: run?.status === "failed" ? run.error : null,
    // What makes the run's outcome this one, for telling it once.
    run,
    start,
  };
}
