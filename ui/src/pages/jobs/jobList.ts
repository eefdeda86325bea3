// The Jobs page's filters, sorting and export.
import type { Job } from "../../lib/types";

export const JOB_STATUS_FILTERS = [
  "all",
  "completed",
  "pending",
  "processing",
  "failed",
  "cancelled_by_user",
  "cancelled_due_to_timeout",
  "cancelled_due_to_limits",
  "errored",
] as const;

export const JOB_SORT_KEYS: readonly [SortKey, string][] = [
  ["date", "Date"],
  ["status", "Status"],
  ["pages", "Pages"],
];
export type SortKey = "date" | "status" | "pages";

const compareText = (a: string, b: string) => a.localeCompare(b);

export function visibleJobs(
  jobs: readonly Job[] | undefined,
  text: string,
  status: string,
  sort: SortKey,
  direction: "asc" | "desc",
): Job[] {
  if (!jobs) return [];
  const needle = text.toLowerCase();
  const kept = jobs
    .map((job, index) => ({ job, index }))
    .filter(
      ({ job }) =>
        (needle === "" ||
          job.url.toLowerCase().includes(needle) ||
          (!!job.label && job.label.toLowerCase().includes(needle))) &&
        (status === "all" || job.status === status),
    );
  const sign = direction === "desc" ? -1 : 1;
  const by = (a: Job, b: Job) =>
    sort === "pages"
      ? (a.page_count ?? 0) - (b.page_count ?? 0)
      : compareText(
          (sort === "date" ? a.started_at : a.status) ?? "",
          (sort === "date" ? b.started_at : b.status) ?? "",
        );
  return kept.sort((a, b) => sign * by(a.job, b.job) || a.index - b.index).map(({ job }) => job);
}

// The selected job records, in job-list order, as the export file's text.
export function exportJobs(jobs: readonly Job[], selected: ReadonlySet<string>): string {
  return JSON.stringify(
    jobs.filter((j) => selected.has(j.job_id)),
    null,
    2,
  );
}
