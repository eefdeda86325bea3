import { ChartColumn, GitCompare, Search } from "lucide-react";

// Where the Statistics, Search and Diff actions of a job lead.
export const JOB_LINKS = [
  { label: "Statistics", icon: ChartColumn, to: (id: string) => `/stats?jobId=${id}` },
  { label: "Search", icon: Search, to: (id: string) => `/search?jobId=${id}` },
  { label: "Diff", icon: GitCompare, to: (id: string) => `/diff?jobA=${id}` },
] as const;
