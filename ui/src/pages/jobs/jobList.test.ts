import { describe, expect, it } from "vitest";
import type { Job } from "@/lib/types";
import { job } from "@/test/fixtures";
import { exportJobs, filterJobs, sortJobs, type SortKey } from "./jobList";

// The jobs the Jobs page shows: the sorted list filtered.
const visibleJobs = (
  jobs: readonly Job[] | undefined,
  text: string,
  status: string,
  sort: SortKey,
  direction: "asc" | "desc",
) => filterJobs(sortJobs(jobs, sort, direction), text, status);

describe("visible jobs", () => {
  const jobs = [
    job("a", { status: "pending", page_count: 0, label: "Weekly" }),
    job("b", { status: "completed", page_count: 7, started_at: "2026-01-03 00:00:00" }),
    job("c", { status: "cancelled_by_user" }),
    job("d", { status: "error", page_count: 2, started_at: "2026-01-02 00:00:00" }),
  ];
  const ids = (list: readonly Job[]) => list.map((j) => j.job_id);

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
