// The History page's rows: every crawl job and every entry of the history logs, merged.
import { ChefHat } from "lucide-react";
import { collate } from "@/lib/collate";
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

// Newest first: the later time stamp text first, empty ones after every other; 0 when they are equal.
export function newestFirst(a: string, b: string): number {
  if (!a || !b) return a === b ? 0 : a ? -1 : 1;
  return collate(b, a);
}

// A time stamp in the form the program writes ("2025-01-06 08:00:00") as the number its digits spell, which
// orders such stamps as newestFirst does; -Infinity for none (they go last), NaN for any other form.
function stampKey(stamp: string): number {
  if (stamp === "") return -Infinity;
  if (
    stamp.length !== 19 ||
    stamp.charCodeAt(4) !== 45 ||
    stamp.charCodeAt(7) !== 45 ||
    stamp.charCodeAt(10) !== 32 ||
    stamp.charCodeAt(13) !== 58 ||
    stamp.charCodeAt(16) !== 58
  )
    return NaN;
  let key = 0;
  for (let at = 0; at < 19; at++) {
    if (at === 4 || at === 7 || at === 10 || at === 13 || at === 16) continue;
    const digit = stamp.charCodeAt(at) - 48;
    if (digit < 0 || digit > 9) return NaN;
    key = key * 10 + digit;
  }
  return key;
}

// One source's rows, newest first, with their stamps' keys.
interface Source {
  rows: HistoryRow[];
  keys: Float64Array;
}

// newestFirst of stamps `a` and `b`, by their keys `x` and `y` where both have one.
function compareStamps(x: number, a: string, y: number, b: string): number {
  if (x === x && y === y) return x > y ? -1 : x < y ? 1 : 0;
  return newestFirst(a, b);
}

// A source's rows in newest-first order, rows of equal time stamps keeping their own order. A source oldest
// first, as the job store and the logs are appended, is read backwards a run of equal stamps at a time; one
// newest first is taken as it stands; any other is sorted.
function sourceOf<T>(items: readonly T[], stampOf: (item: T) => string, rowOf: (item: T) => HistoryRow): Source {
  const n = items.length;
  const keys = new Float64Array(n);
  for (let i = 0; i < n; i++) keys[i] = stampKey(stampOf(items[i]));
  const compare = (i: number, j: number) => compareStamps(keys[i], stampOf(items[i]), keys[j], stampOf(items[j]));
  let newest = true;
  let oldest = true;
  for (let i = 1; i < n && (newest || oldest); i++) {
    const c = compare(i - 1, i);
    if (c > 0) newest = false;
    if (c < 0) oldest = false;
  }
  const rows = new Array<HistoryRow>(n);
  if (newest) {
    for (let i = 0; i < n; i++) rows[i] = rowOf(items[i]);
    return { rows, keys };
  }
  const order = new Uint32Array(n);
  if (oldest) {
    let k = 0;
    for (let end = n; end > 0;) {
      let start = end - 1;
      while (start > 0 && compare(start - 1, start) === 0) start--;
      for (let i = start; i < end; i++) order[k++] = i;
      end = start;
    }
  } else {
    const sorted = Array.from({ length: n }, (_, i) => i).sort(compare);
    for (let k = 0; k < n; k++) order[k] = sorted[k];
  }
  const ordered = new Float64Array(n);
  for (let k = 0; k < n; k++) {
    rows[k] = rowOf(items[order[k]]);
    ordered[k] = keys[order[k]];
  }
  return { rows, keys: ordered };
}

const jobRow = (job: Job): HistoryRow => ({
  type: "crawl",
  url: job.url,
  timestamp: job.started_at,
  status: job.status,
  id: job.job_id,
  filepath: null,
});

// Jobs first, then each log in the given order; newest first, stable, empty time stamps last: the order a
// stable sort of all the rows gives, made by merging the sources, each brought to newest first.
export function mergeHistory(
  jobs: readonly Job[] | undefined,
  logs: readonly { type: HistoryType; entries: readonly HistoryEntry[] | undefined }[],
): HistoryRow[] {
  const sources: Source[] = [sourceOf(jobs ?? [], (job) => job.started_at, jobRow)];
  for (const { type, entries } of logs) {
    const rowOf = (e: HistoryEntry): HistoryRow => ({
      type,
      url: e.url,
      timestamp: e.timestamp ?? "",
      status: "completed",
      id: e.filepath ?? e.url,
      filepath: e.filepath ?? null,
    });
    sources.push(sourceOf(entries ?? [], (e) => e.timestamp ?? "", rowOf));
  }
  const live = sources.filter((s) => s.rows.length > 0);
  if (live.length === 1) return live[0].rows;
  const total = live.reduce((sum, s) => sum + s.rows.length, 0);
  const merged = new Array<HistoryRow>(total);
  const heads = new Uint32Array(live.length);
  for (let out = 0; out < total; out++) {
    // The newest head; of equal ones, the earliest source's.
    let best = -1;
    let bestKey = 0;
    let bestStamp = "";
    for (let s = 0; s < live.length; s++) {
      const { rows, keys } = live[s];
      const h = heads[s];
      if (h === rows.length) continue;
      if (best < 0 || compareStamps(keys[h], rows[h].timestamp, bestKey, bestStamp) < 0) {
        best = s;
        bestKey = keys[h];
        bestStamp = rows[h].timestamp;
      }
    }
    merged[out] = live[best].rows[heads[best]++];
  }
  return merged;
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
