// The History page's rows: every crawl job and every entry of the nine history logs, merged.
import { ChefHat } from "lucide-react";
import type { BadgeVariant } from "@/lib/options";
import type { HistoryEntry, Job } from "@/lib/types";
import { CRAWL_TASK, PAGE_TASKS, type Icon, type PageTaskKind } from "@/pages/tasks";

export type HistoryType = "crawl" | PageTaskKind | "crawler";

export interface HistoryRow {
  type: HistoryType;
  url: string;
  timestamp: string;
  status: string;
  id: string;
  filepath: string | null;
}

interface HistoryLook {
  label: string;
  variant: BadgeVariant;
  icon: Icon;
}

// The crawl jobs, the page kinds in their table's order, then the crawlers' log.
const LOOKS: [HistoryType, HistoryLook][] = [
  ["crawl", { label: CRAWL_TASK.label, variant: "default", icon: CRAWL_TASK.icon }],
  ...PAGE_TASKS.map((t): [HistoryType, HistoryLook] => [
    t.id as PageTaskKind,
    { label: t.label, variant: t.badge, icon: t.icon },
  ]),
  ["crawler", { label: "Crawler", variant: "default", icon: ChefHat }],
];

export const HISTORY_TYPES = Object.fromEntries(LOOKS) as Record<HistoryType, HistoryLook>;

export const HISTORY_FILTERS: readonly [string, string][] = [
  ["all", "All"],
  ...LOOKS.map(([type, look]): [string, string] => [type, look.label]),
];

// One collator for every comparison of a sort: a locale-aware comparison without a collator made per call.
const collator = new Intl.Collator();

// Newest first: the later time stamp text first, empty ones after every other; 0 when they are equal.
export function newestFirst(a: string, b: string): number {
  if (!a || !b) return a === b ? 0 : a ? -1 : 1;
  return collator.compare(b, a);
}

function reverse(rows: HistoryRow[], from: number, to: number) {
  for (let i = from, j = to - 1; i < j; i++, j--) [rows[i], rows[j]] = [rows[j], rows[i]];
}

// Puts rows[from..] (one source) in merged order when the source is oldest first, as the job store and the
// logs are appended: reversed, rows of equal time stamps keeping their own order. Any other source stays as
// it is. The stable sort after it gives the same list either way; in this order it takes each source as one
// run and merges them, instead of comparing every row with every other.
function newestFirstRun(rows: HistoryRow[], from: number) {
  const to = rows.length;
  for (let i = from + 1; i < to; i++) if (newestFirst(rows[i - 1].timestamp, rows[i].timestamp) < 0) return;
  reverse(rows, from, to);
  for (let start = from, i = from + 1; i <= to; i++) {
    if (i === to || newestFirst(rows[i - 1].timestamp, rows[i].timestamp) !== 0) {
      reverse(rows, start, i);
      start = i;
    }
  }
}

// Jobs first, then each log in the given order; newest first, stable, empty time stamps last.
export function mergeHistory(
  jobs: readonly Job[] | undefined,
  logs: readonly { type: HistoryType; entries: readonly HistoryEntry[] | undefined }[],
): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (const job of jobs ?? []) {
    rows.push({
      type: "crawl",
      url: job.url,
      timestamp: job.started_at,
      status: job.status,
      id: job.job_id,
      filepath: null,
    });
  }
  newestFirstRun(rows, 0);
  for (const { type, entries } of logs) {
    const from = rows.length;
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
    newestFirstRun(rows, from);
  }
  // The sort is stable: rows of equal time stamps keep the order of their sources above.
  return rows.sort((a, b) => newestFirst(a.timestamp, b.timestamp));
}

// The rows' URLs in lower case, made once per merged list for the URL filter.
export const lowerUrls = (rows: readonly HistoryRow[]) => rows.map((r) => r.url.toLowerCase());

// `lower`: the rows' URLs in lower case, when already made.
export function filterHistory(
  rows: readonly HistoryRow[],
  type: string,
  urlFilter: string,
  lower?: readonly string[],
): readonly HistoryRow[] {
  const needle = urlFilter.toLowerCase();
  if (needle === "") return type === "all" ? rows : rows.filter((r) => r.type === type);
  const urls = lower ?? lowerUrls(rows);
  return rows.filter((r, i) => (type === "all" || r.type === type) && urls[i].includes(needle));
}
