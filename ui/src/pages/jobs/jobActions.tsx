// What a job offers besides its own page: the commands each row of the Jobs page sends for its job, and where
// the Statistics, Search and Diff actions of a job lead.
import { ChartColumn, GitCompare, RefreshCw, Search, type LucideIcon } from "lucide-react";
import { rerunCrawl } from "@/lib/api";

// A command sent for one job: its button, and the toasts that tell how it went.
export interface JobCommand<T = unknown> {
  label: string;
  icon: LucideIcon;
  run: (jobId: string) => Promise<T>;
  success: string;
  failure: string;
}

// Answers the new job's id.
export const RERUN_CRAWL: JobCommand<string> = {
  label: "Rerun crawl",
  icon: RefreshCw,
  run: rerunCrawl,
  success: "Crawl restarted",
  failure: "Failed to re-run crawl",
};

// A row's commands, in the order of their buttons.
export const JOB_COMMANDS: readonly JobCommand[] = [RERUN_CRAWL];

export const JOB_LINKS = [
  { label: "Statistics", icon: ChartColumn, to: (id: string) => `/stats?jobId=${id}` },
  { label: "Search", icon: Search, to: (id: string) => `/search?jobId=${id}` },
  { label: "Diff", icon: GitCompare, to: (id: string) => `/diff?jobA=${id}` },
] as const;
