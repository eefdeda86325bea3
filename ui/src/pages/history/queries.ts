// What the History page reads: the job list and the history lists, polled while it is shown.
import { useQueries, useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import type { ReadFailureItem } from "@/components/ui";
import type { HistoryEntry, Job } from "@/lib/types";
import { crawlerHistoryQuery } from "@/pages/crawlers";
import { jobsQuery } from "@/pages/jobs";
import { PAGE_TASKS } from "@/pages/tasks";
import { HISTORY_TYPES, mergeHistory, type HistoryRow, type HistoryType } from "./history";

// The logs in merge order: the page kinds in their table's order, the crawlers' log after the PDFs'.
export const HISTORY_LOGS: readonly { type: HistoryType; query: ReturnType<typeof crawlerHistoryQuery> }[] =
  PAGE_TASKS.flatMap((t) => {
    const log = { type: t.id as HistoryType, query: t.history };
    return t.id === "pdf" ? [log, { type: "crawler" as const, query: crawlerHistoryQuery() }] : [log];
  });

const QUERIES = [jobsQuery(), ...HISTORY_LOGS.map((l) => l.query)];
// What each list is, as a failure to read it names it.
const LIST_NAMES = ["Crawl jobs", ...HISTORY_LOGS.map(({ type }) => `${HISTORY_TYPES[type].label} history`)];

// The answers alone, kept as the same values while they are unchanged, so that the merge runs only when
// one of them changes; and the lists whose last read failed (they add no rows, or their rows as last read).
const answersOf = (results: { data?: unknown; isLoading: boolean; isError: boolean; error: unknown }[]) => ({
  jobs: results[0].data as Job[] | undefined,
  logs: results.slice(1).map((r) => r.data as HistoryEntry[] | undefined),
  isLoading: results.some((r) => r.isLoading),
  failures: results.flatMap((r, i): ReadFailureItem[] => (r.isError ? [{ what: LIST_NAMES[i], error: r.error }] : [])),
});

const NO_ROWS: HistoryRow[] = [];

// While a first answer is still awaited the page shows none of the rows, so the lists are merged once the
// last of them has answered (or failed), not again as each one arrives. `retry` reads the failed lists again.
export function useMergedHistory() {
  const client = useQueryClient();
  const { jobs, logs, isLoading, failures } = useQueries({ queries: QUERIES, combine: answersOf });
  const retry = () =>
    Promise.all(
      QUERIES.filter((q) => client.getQueryState(q.queryKey)?.status === "error").map((q) =>
        client.refetchQueries({ queryKey: q.queryKey, exact: true }),
      ),
    );
  const items = useMemo(
    () =>
      isLoading
        ? NO_ROWS
        : mergeHistory(
            jobs,
            HISTORY_LOGS.map(({ type }, i) => ({ type, entries: logs[i] })),
          ),
    [isLoading, jobs, logs],
  );
  return { items, isLoading, failures, retry };
}
