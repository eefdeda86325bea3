import { describe, expect, it } from "vitest";
import { PICKED_JOB as JOB } from "@/test/fixtures";
import { filterPickerJobs, fitJobOption, newestJobsFirst } from "./JobPicker";

describe("job picker options", () => {
  const long = { ...JOB, url: "https://shop.example/catalogue/items/page-7", label: "the weekly run of the shop" };
  // Each character one unit wide.
  const room = (n: number) => (text: string) => Array.from(text).length <= n;

  it.each<[string, typeof JOB, ((text: string) => boolean) | undefined, string]>([
    ["fits whole", JOB, room(60), "https://a.example (Completed) - job-aaaa... [wk]"],
    [
      "nothing measured yet",
      long,
      undefined,
      "https://shop.example/catalogue/items/page-7 (Completed) - job-aaaa... [the weekly run of the shop]",
    ],
    [
      "the URL cut in its middle",
      long,
      room(80),
      "https://shop.example…ge-7 (Completed) - job-aaaa... [the weekly run of the shop]",
    ],
    ["then the label at its end", long, room(60), "https://shop.example…e-7 (Completed) - job-aaaa... [the we…]"],
    ["then the URL further", long, room(30), "ht…7 (Completed) - job-aaaa..."],
    ["the id kept whatever the room", long, room(5), "… (Completed) - job-aaaa..."],
  ])("%s", (_name, job, fits, shown) => {
    const fitted = fitJobOption(job, fits);
    expect(fitted).toBe(shown);
  });
});

describe("job picker order and filter", () => {
  const at = (id: string, started_at: string, extra: object = {}) => ({ ...JOB, job_id: id, started_at, ...extra });
  const jobs = [
    at("old", "2026-01-01 08:00:00"),
    at("new", "2026-03-01 08:00:00", { url: "https://shop.example/" }),
    at("mid", "2026-02-01 08:00:00", { label: "Weekly", status: "cancelled_due_to_timeout" }),
    at("mid-later", "2026-02-01 08:00:00"),
  ];
  it("lists the newest first, the one added later first among equal starts", () => {
    expect(newestJobsFirst(jobs).map((j) => j.job_id)).toEqual(["new", "mid-later", "mid", "old"]);
  });
  it.each<[string, string, string[]]>([
    ["", "", ["old", "new", "mid", "mid-later"]],
    ["SHOP", "", ["new"]],
    ["weekly", "", ["mid"]],
    ["timed out", "", ["mid"]],
    ["mid-", "old", ["old", "mid-later"]],
    ["nothing like it", "", []],
  ])("%j keeps the matching jobs and the chosen %j", (filter, chosen, ids) => {
    expect(filterPickerJobs(jobs, filter, chosen).map((j) => j.job_id)).toEqual(ids);
  });
});
