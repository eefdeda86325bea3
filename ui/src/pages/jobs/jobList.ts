// The Jobs page's filters, sorting and export.
import { collate } from "@/lib/collate";
import type { Job } from "@/lib/types";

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

// The job list in the chosen order; stable, so that jobs that compare equal keep the order of the store in
// both directions.
export function sortJobs(jobs: readonly Job[] | undefined, sort: SortKey, direction: "asc" | "desc"): Job[] {
  if (!jobs) return [];
  const sign = direction === "desc" ? -1 : 1;
  const by: (a: Job, b: Job) => number =
    sort === "pages"
      ? (a, b) => (a.page_count ?? 0) - (b.page_count ?? 0)
      : sort === "date"
        ? (a, b) => collate(a.started_at ?? "", b.started_at ?? "")
        : (a, b) => collate(a.status ?? "", b.status ?? "");
  return jobs.slice().sort((a, b) => sign * by(a, b));
}

// The jobs whose url, or non-empty label, holds the text (letter case ignored) and whose status is the
// chosen one, in the order given.
export function filterJobs(jobs: readonly Job[], text: string, status: string): readonly Job[] {
  const needle = text.toLowerCase();
  if (needle === "" && status === "all") return jobs;
  return jobs.filter(
    (job) =>
      (needle === "" ||
        job.url.toLowerCase().includes(needle) ||
        (!!job.label && job.label.toLowerCase().includes(needle))) &&
      (status === "all" || job.status === status),
  );
}

// The selected job records, in job-list order, as the export file's text.
export function exportJobs(jobs: readonly Job[], selected: ReadonlySet<string>): string {
  return JSON.stringify(
    jobs.filter((j) => selected.has(j.job_id)),
    null,
    2,
  );
}
