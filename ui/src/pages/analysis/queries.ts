// The analyses of saved crawls. Each runs once per press of its page's button and holds its answer, or its
// failure, until the next run: mutations, never retried or re-read.
import { mutationOptions, useMutation } from "@tanstack/react-query";
import { diffCrawls, getStatistics, searchResults } from "@/lib/api";

export const searchMutation = () =>
  mutationOptions({
    mutationFn: ({ jobId, query }: { jobId: string; query: string }) => searchResults(jobId, query),
  });

export const statisticsMutation = () =>
  mutationOptions({ mutationFn: ({ jobId }: { jobId: string }) => getStatistics(jobId) });

export const diffMutation = () =>
  mutationOptions({ mutationFn: ({ jobA, jobB }: { jobA: string; jobB: string }) => diffCrawls(jobA, jobB) });

export const useSearch = () => useMutation(searchMutation());
export const useStatistics = () => useMutation(statisticsMutation());
export const useDiff = () => useMutation(diffMutation());
