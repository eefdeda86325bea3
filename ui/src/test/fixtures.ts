import type { Job } from "@/lib/types";

// A stored crawl job, pending since ten o'clock, with any field changed.
export const job = (id: string, extra: Partial<Job> = {}): Job => ({
  job_id: id,
  url: `https://${id}.example/`,
  label: null,
  payload: {},
  started_at: "2026-01-01 10:00:00",
  status: "pending",
  ...extra,
});

// A completed, labelled job, as the job pickers list it.
export const PICKED_JOB = job("job-aaaaaaaaaa", {
  url: "https://a.example",
  label: "wk",
  started_at: "",
  status: "completed",
});
