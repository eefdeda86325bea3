// The crawl jobs' server state: the job list (the sidebar, History and the job pickers read it too), one
// job, its live status, and the commands that change jobs.
import { mutationOptions, queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import {
  cancelCrawl,
  checkCrawlStatus,
  deleteJobs,
  getJobDetail,
  listJobs,
  onCrawlComplete,
  onCrawlStatus,
} from "@/lib/api";
import type { Unlisten } from "@/lib/bridge";
import { showError, showNotice, showSuccess } from "@/lib/errors";
import { JOBS_POLL_MS, keepWhenEqual } from "@/lib/queries";
import { waitText } from "@/pages/tasks";
import type { JobCommand } from "./jobActions";

export const jobsQuery = () =>
  queryOptions({
    queryKey: ["jobs"],
    queryFn: listJobs,
    refetchInterval: JOBS_POLL_MS,
    structuralSharing: keepWhenEqual,
  });

export function useJobs() {
  return useQuery(jobsQuery());
}

// Not run while the id is empty, not polled.
export const jobQuery = (jobId: string | undefined | null) =>
  queryOptions({ queryKey: ["job", jobId ?? ""], queryFn: () => getJobDetail(jobId as string), enabled: !!jobId });

export function useJobDetail(jobId: string | undefined | null) {
  return useQuery(jobQuery(jobId));
}

// The service's status of a job, asked for only when the user checks it: one request per check, the last
// answer kept while the next one runs or fails, dropped once the job is no longer shown.
export const crawlStatusQuery = (jobId: string) =>
  queryOptions({
    queryKey: ["crawl-status", jobId],
    queryFn: () => checkCrawlStatus(jobId),
    enabled: false,
    retry: false,
    gcTime: 0,
  });

export function useCrawlStatus(jobId: string) {
  const status = useQuery(crawlStatusQuery(jobId));
  const check = async () => {
    const result = await status.refetch();
    if (result.isError) showError(result.error, "Failed to check status");
  };
  return { live: status.data ?? null, checking: status.isFetching, check };
}

// What a watch of the job in this program says while it waits (for the rate limit, or through a failure of
// the service); null once any other event of the job comes.
export function useWatchWait(jobId: string): string | null {
  const [text, setText] = useState<{ jobId: string; text: string } | null>(null);
  useEffect(() => {
    let stops: Unlisten[] | null = null;
    let left = false;
    const mine = (event: { job_id: string }) => event.job_id === jobId;
    Promise.all([
      onCrawlStatus((e) => {
        if (!mine(e)) return;
        const wait = waitText(e);
        setText(wait ? { jobId, text: wait } : null);
      }),
      onCrawlComplete((e) => {
        if (mine(e)) setText(null);
      }),
    ]).then(
      (unlisten) => {
        if (left) unlisten.forEach((stop) => stop());
        else stops = unlisten;
      },
      () => {},
    );
    return () => {
      left = true;
      stops?.forEach((stop) => stop());
    };
  }, [jobId]);
  return text?.jobId === jobId ? text.text : null;
}

export const deleteJobsMutation = () =>
  mutationOptions({
    mutationFn: ({ ids, deleteFiles }: { ids: string[]; deleteFiles?: boolean }) => deleteJobs(ids, deleteFiles),
  });

// Deleting re-reads the job list (not the entries of single jobs), also after a failure: the jobs may have
// left the store although some of their folders could not be removed.
export function useDeleteJobs() {
  const client = useQueryClient();
  return useMutation({
    ...deleteJobsMutation(),
    onSettled: () => client.invalidateQueries({ queryKey: jobsQuery().queryKey, exact: true }),
  });
}

// Cancelling reads the job again, which then shows the status the back end recorded. A crawl the service had
// already ended is not cancelled and keeps its ending; the user is told which.
export function useCancelCrawl(jobId: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: () => cancelCrawl(jobId),
    onSuccess: (ended) => {
      if (ended) {
        showNotice(`The crawl had already ended at the service (${ended}): nothing was cancelled.`);
      } else {
        showSuccess("Crawl cancelled");
      }
      return client.invalidateQueries({ queryKey: jobQuery(jobId).queryKey, exact: true });
    },
    onError: (error) => showError(error, "Failed to cancel crawl"),
  });
}

// Every click sends its command again and reports its own outcome, also after its screen was left; `done`
// gets the command's answer and the id of the job it was sent for.
export function useJobCommand<T = unknown>(done: (answer: T, jobId: string) => void) {
  return useMutation({
    mutationFn: ({ command, jobId }: { command: JobCommand<T>; jobId: string }) => command.run(jobId),
    onSuccess: (answer, { command, jobId }) => {
      showSuccess(command.success);
      done(answer, jobId);
    },
    onError: (error, { command }) => showError(error, command.failure),
  });
}
