import { describe, expect, it } from "vitest";
import type { HistoryEntry, Job } from "../lib/types";
import { exportJobs, filterHistory, mergeHistory, visibleJobs } from "./history";

const job = (id: string, extra: Partial<Job> = {}): Job => ({
  job_id: id,
  url: `https://${id}.example/`,
  label: null,
  payload: {},
  started_at: "2026-01-01 10:00:00",
  status: "pending",
  ...extra,
});
const entry = (url: string, timestamp: string, filepath: string | null = `out/${url}`): HistoryEntry => ({
  entry_type: "x",
  url,
  filepath,
  timestamp,
});
const none = (type: "screenshot") => ({ type, entries: undefined });

describe("merged history", () => {
  it("orders newest first, jobs before logs on equal stamps, logs in list order, empty stamps last", () => {
    const rows = mergeHistory(
      [job("j1"), job("j2", { started_at: "2026-01-01 09:00:00" })],
      [
        none("screenshot"),
        { type: "pdf", entries: [entry("pdf-later", "2026-01-01 10:00:05"), entry("pdf-same", "2026-01-01 10:00:00")] },
        { type: "content", entries: [entry("content", "2026-01-01 11:00:00"), entry("no-stamp", "", null)] },
        { type: "links", entries: [entry("links", "2026-01-01 11:00:00")] },
      ],
    );
    expect(rows.map((r) => r.url)).toEqual([
      "content",
      "links",
      "pdf-later",
      "https://j1.example/",
      "pdf-same",
      "https://j2.example/",
      "no-stamp",
    ]);
    const noStamp = rows.at(-1)!;
    expect(noStamp).toEqual({ type: "content", url: "no-stamp", timestamp: "", status: "completed", id: "no-stamp", filepath: null });
    expect(rows[3]).toMatchObject({ type: "crawl", id: "j1", status: "pending", filepath: null });
  });

  it("filters by type, then by a lower-cased URL text", () => {
    const rows = mergeHistory([job("Shop")], [
      { type: "pdf", entries: [entry("https://shop.example/a", "1"), entry("https://other.example", "2")] },
      { type: "crawler", entries: [entry("Wireless SHOP earbuds", "3")] },
    ]);
    expect(filterHistory(rows, "all", "SHOP").map((r) => r.type)).toEqual(["crawler", "crawl", "pdf"]);
    expect(filterHistory(rows, "pdf", "SHOP").map((r) => r.url)).toEqual(["https://shop.example/a"]);
    expect(filterHistory(rows, "crawler", "")).toHaveLength(1);
  });
});

describe("visible jobs", () => {
  const jobs = [
    job("a", { status: "pending", page_count: 0, label: "Weekly" }),
    job("b", { status: "completed", page_count: 7, started_at: "2026-01-03 00:00:00" }),
    job("c", { status: "cancelled_by_user" }),
    job("d", { status: "error", page_count: 2, started_at: "2026-01-02 00:00:00" }),
  ];
  const ids = (list: Job[]) => list.map((j) => j.job_id);

  it.each<[string, Parameters<typeof visibleJobs>, string[]]>([
    ["date, newest first", [jobs, "", "all", "date", "desc"], ["b", "d", "a", "c"]],
    ["pages, descending, missing and 0 last in store order", [jobs, "", "all", "pages", "desc"], ["b", "d", "a", "c"]],
    ["pages, ascending", [jobs, "", "all", "pages", "asc"], ["a", "c", "d", "b"]],
    ["status, ascending", [jobs, "", "all", "status", "asc"], ["c", "b", "d", "a"]],
    ["label text", [jobs, "weekly", "all", "date", "desc"], ["a"]],
    ["status error only under all", [jobs, "", "errored", "date", "desc"], []],
    ["no answer yet", [undefined, "", "all", "date", "desc"], []],
  ])("%s", (_name, args, expected) => expect(ids(visibleJobs(...args))).toEqual(expected));

  it("exports the selected records in list order, skipping ids no longer listed", () => {
    const text = exportJobs(jobs, new Set(["d", "gone", "a"]));
    expect(text).toBe(JSON.stringify([jobs[0], jobs[3]], null, 2));
    expect(text.endsWith("\n")).toBe(false);
  });
});
