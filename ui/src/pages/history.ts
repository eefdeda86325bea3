// Derived lists of the History and Jobs pages.
import { Aperture, Braces, Camera, ChefHat, Code, FileCode, FileText, Globe, Link, Type } from "lucide-react";
import type { ComponentType } from "react";
import type { BadgeVariant } from "../lib/options";
import type { HistoryEntry, Job } from "../lib/types";

export type HistoryType =
  | "crawl"
  | "screenshot"
  | "pdf"
  | "content"
  | "markdown"
  | "snapshot"
  | "scrape"
  | "json"
  | "links"
  | "crawler";

export interface HistoryRow {
  type: HistoryType;
  url: string;
  timestamp: string;
  status: string;
  id: string;
  filepath: string | null;
}

export const HISTORY_FILTERS: readonly [string, string][] = [
  ["all", "All"],
  ["crawl", "Crawl"],
  ["screenshot", "Screenshot"],
  ["pdf", "PDF"],
  ["content", "Content"],
  ["markdown", "Markdown"],
  ["snapshot", "Snapshot"],
  ["scrape", "Scrape"],
  ["json", "JSON"],
  ["links", "Links"],
  ["crawler", "Crawler"],
];

export const HISTORY_TYPES: Record<HistoryType, { label: string; variant: BadgeVariant; icon: ComponentType<{ className?: string }> }> = {
  crawl: { label: "Crawl", variant: "default", icon: Globe },
  screenshot: { label: "Screenshot", variant: "warning", icon: Camera },
  pdf: { label: "PDF", variant: "success", icon: FileText },
  content: { label: "Content", variant: "default", icon: FileCode },
  markdown: { label: "Markdown", variant: "default", icon: Type },
  snapshot: { label: "Snapshot", variant: "warning", icon: Aperture },
  scrape: { label: "Scrape", variant: "default", icon: Code },
  json: { label: "JSON", variant: "default", icon: Braces },
  links: { label: "Links", variant: "default", icon: Link },
  crawler: { label: "Crawler", variant: "default", icon: ChefHat },
};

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

// Jobs first, then each log in the given order; newest first, stable, empty time stamps last.
export function mergeHistory(
  jobs: readonly Job[] | undefined,
  logs: readonly { type: HistoryType; entries: readonly HistoryEntry[] | undefined }[],
): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (const job of jobs ?? []) {
    rows.push({ type: "crawl", url: job.url, timestamp: job.started_at, status: job.status, id: job.job_id, filepath: null });
  }
  for (const { type, entries } of logs) {
    for (const e of entries ?? []) {
      rows.push({
        type,
        url: e.url,
        timestamp: e.timestamp ?? "",
        status: "completed",
        id: e.filepath ?? e.url,
        filepath: e.filepath ?? null,
      });
    }
  }
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => {
      const ta = a.row.timestamp;
      const tb = b.row.timestamp;
      if (!ta || !tb) return ta === tb ? a.index - b.index : ta ? -1 : 1;
      return compareText(tb, ta) || a.index - b.index;
    })
    .map(({ row }) => row);
}

export function filterHistory(rows: readonly HistoryRow[], type: string, urlFilter: string): HistoryRow[] {
  const needle = urlFilter.toLowerCase();
  return rows.filter((r) => (type === "all" || r.type === type) && (needle === "" || r.url.toLowerCase().includes(needle)));
}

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
        (needle === "" || job.url.toLowerCase().includes(needle) || (!!job.label && job.label.toLowerCase().includes(needle))) &&
        (status === "all" || job.status === status),
    );
  const sign = direction === "desc" ? -1 : 1;
  const by = (a: Job, b: Job) =>
    sort === "pages"
      ? (a.page_count ?? 0) - (b.page_count ?? 0)
      : compareText((sort === "date" ? a.started_at : a.status) ?? "", (sort === "date" ? b.started_at : b.status) ?? "");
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
