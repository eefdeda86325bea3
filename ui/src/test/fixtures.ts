import type { CredentialsStatus, Job } from "@/lib/types";

// The credentials status as get_credentials answers it: none in use, nothing to report, any field changed.
export const credentialsStatus = (fields: Partial<CredentialsStatus> = {}): CredentialsStatus => ({
  configured: false,
  account_id: "",
  masked_token: "",
  account_id_source: null,
  token_source: null,
  dotenv_file: null,
  refused_dotenv_files: [],
  saved_token_in_clear: null,
  ...fields,
});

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
