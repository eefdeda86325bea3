// The crawlers' server state: their log, one of the nine history lists, and a crawler run (the command, then
// its events, matched by the task id the command answers).
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { listCrawlerHistory, onCrawlerComplete, onCrawlerProgress, runCrawler } from "@/lib/api";
import { NO_LONGER_SHOWN, useIdMatcher } from "@/lib/match";
import { historyListQuery } from "@/lib/queries";
import type { CrawlerInput, CrawlerProgressEvent } from "@/lib/types";

export const crawlerHistoryQuery = () => historyListQuery("crawler-history", listCrawlerHistory);

const crawlerListeners = { progress: onCrawlerProgress, complete: onCrawlerComplete };

export interface CrawlerResult {
  filepath: string;
  itemCount: number;
  // The run is missing from the crawler log, and why.
  historyError: string;
}

// `progress` receives the run's page reports while the run is followed. A finished run's entry is in the
// crawler log, which is then read again.
export function useCrawlerRun(progress: (run: number, event: CrawlerProgressEvent) => void) {
  const client = useQueryClient();
  const matcher = useIdMatcher(crawlerListeners, "task_id");
  return useMutation<CrawlerResult | null, unknown, { run: number; input: CrawlerInput }>({
    mutationFn: async ({ run, input }) => {
      const m = await matcher().catch(() => null);
      const id = await runCrawler(input);
      if (!m) throw new Error(NO_LONGER_SHOWN);
      const done = await m.until(id, (event) => {
        if (event.kind === "complete") return event.payload;
        progress(run, event.payload);
        return undefined;
      });
      if (done.error) throw done.error;
      if (!done.filepath) return null;
      return { filepath: done.filepath, itemCount: done.item_count ?? 0, historyError: done.history_error ?? "" };
    },
    onSuccess: () => client.invalidateQueries({ queryKey: crawlerHistoryQuery().queryKey, exact: true }),
  });
}
