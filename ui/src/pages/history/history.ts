// The History page's rows: every crawl job and every entry of the nine history logs, merged.
import { ChefHat } from "lucide-react";
import type { BadgeVariant } from "../../lib/options";
import type { HistoryEntry, Job } from "../../lib/types";
import { CRAWL_TASK } from "../tasks/crawl";
import { PAGE_TASKS, type PageTaskKind } from "../tasks/kinds";
import type { Icon } from "../tasks/pageTask";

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

const compareText = (a: string, b: string) => a.localeCompare(b);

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
  return rows.filter(
    (r) => (type === "all" || r.type === type) && (needle === "" || r.url.toLowerCase().includes(needle)),
  );
}
