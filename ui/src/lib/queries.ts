import { QueryClient, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import {
  clearCredentials,
  deleteJobs,
  getCredentials,
  getJobDetail,
  listContentHistory,
  listCrawlerHistory,
  listJobs,
  listJsonHistory,
  listLinksHistory,
  listMarkdownHistory,
  listPdfHistory,
  listScrapeHistory,
  listScreenshotHistory,
  listSnapshotHistory,
  setCredentials,
} from "./api";
import type { HistoryEntry } from "./types";

export const JOBS_POLL_MS = 5000;
export const HISTORY_POLL_MS = 10000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, retryDelay: 1000, refetchOnWindowFocus: false },
    },
  });
}

export const queryClient = createQueryClient();

export const queryKeys = {
  credentials: ["credentials"] as const,
  jobs: ["jobs"] as const,
  job: (jobId: string) => ["job", jobId] as const,
};

export function useCredentials() {
  return useQuery({ queryKey: queryKeys.credentials, queryFn: getCredentials });
}

export function useSetCredentials() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ accountId, apiToken }: { accountId: string; apiToken: string }) =>
      setCredentials(accountId, apiToken),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.credentials }),
  });
}

export function useClearCredentials() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => clearCredentials(),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.credentials }),
  });
}

export function useJobs() {
  return useQuery({ queryKey: queryKeys.jobs, queryFn: listJobs, refetchInterval: JOBS_POLL_MS });
}

export function useJobDetail(jobId: string | undefined | null) {
  return useQuery({
    queryKey: queryKeys.job(jobId ?? ""),
    queryFn: () => getJobDetail(jobId as string),
    enabled: !!jobId,
  });
}

export function useDeleteJobs() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ ids, deleteFiles }: { ids: string[]; deleteFiles?: boolean }) => deleteJobs(ids, deleteFiles),
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.jobs, exact: true }),
  });
}

export type HistoryListFn = () => Promise<HistoryEntry[]>;

export function useHistoryList(key: string, list: HistoryListFn) {
  return useQuery({ queryKey: [key], queryFn: list, refetchInterval: HISTORY_POLL_MS });
}

// The nine history lists, each under its own key.
export const HISTORY_LISTS: readonly { key: string; list: HistoryListFn }[] = [
  { key: "screenshot-history", list: listScreenshotHistory },
  { key: "pdf-history", list: listPdfHistory },
  { key: "crawler-history", list: listCrawlerHistory },
  { key: "content-history", list: listContentHistory },
  { key: "markdown-history", list: listMarkdownHistory },
  { key: "snapshot-history", list: listSnapshotHistory },
  { key: "scrape-history", list: listScrapeHistory },
  { key: "json-history", list: listJsonHistory },
  { key: "links-history", list: listLinksHistory },
];
