// The crawl jobs' server state: the job list (the sidebar, History and the job pickers read it too), one
// job, its live status, and the commands that change jobs.
import {
  mutationOptions,
  queryOptions,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { useEffect, useState } from "react";
import {
  cancelCrawl,
  checkCrawlStatus,
  deleteJobs,
  getJobDetail,
  listJobs,
  onBatchProgress,
  onCrawlComplete,
  onCrawlStatus,
} from "@/lib/api";
import type { Unlisten } from "@/lib/bridge";
import { useFailureAnnouncement } from "@/lib/announce";
import { showError, showNotice, showSuccess } from "@/lib/errors";
import { JOBS_POLL_MS, keepWhenEqual } from "@/lib/queries";
import { outageWords, waitText } from "@/pages/tasks";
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

// A check can change the stored job (a crawl the service ended is brought home, or its failure recorded):
// the job and the job list are read again after it.
export function useCrawlStatus(jobId: string) {
  const client = useQueryClient();
  const status = useQuery(crawlStatusQuery(jobId));
  const check = async () => {
    const result = await status.refetch();
    if (result.isError) showError(result.error, "Failed to check status");
    else void rereadJob(client, jobId);
  };
  // Whether the last check failed (its failure is told by its toast; the status kept is the one before it).
  const failed = status.isError;
  return { live: status.data ?? null, checking: status.isFetching, failed, check };
}

// Reads the job list again, and the job when one is named.
function rereadJob(client: QueryClient, jobId?: string) {
  const lists = client.invalidateQueries({ queryKey: jobsQuery().queryKey, exact: true });
  return jobId
    ? Promise.all([lists, client.invalidateQueries({ queryKey: jobQuery(jobId).queryKey, exact: true })])
    : lists;
}

// Batch steps after which the store holds a job anew or holds its end.
const STORE_CHANGES: ReadonlySet<string> = new Set(["crawl_submitted", "crawl_ended", "crawl_complete"]);

// The stored jobs change as watches end (a crawl's pages saved, or its failure recorded) and as batches
// submit crawls: wherever the job list or a job is shown, it is read again then, so that it always shows
// the store. Mounted once, by the shell.
export function useStoredJobsFollowed() {
  const client = useQueryClient();
  useEffect(() => {
    const stops = [
      onCrawlComplete((e) => void rereadJob(client, e.job_id)),
      onBatchProgress((e) => {
        if (STORE_CHANGES.has(e.type)) void rereadJob(client, e.job_id);
      }),
    ];
    return () => {
      for (const stop of stops) stop.then((s) => s()).catch(() => {});
    };
  }, [client]);
}

// What a watch of the job in this program says while it waits (for the rate limit, or through a failure of
// the service); null once any other event of the job comes.
export function useWatchWait(jobId: string): string | null {
  const [text, setText] = useState<{ jobId: string; text: string; outage?: string } | null>(null);
  useEffect(() => {
    let stops: Unlisten[] | null = null;
    let left = false;
    const mine = (event: { job_id: string }) => event.job_id === jobId;
    Promise.all([
      onCrawlStatus((e) => {
        if (!mine(e)) return;
        const wait = waitText(e);
        setText(wait ? { jobId, text: wait, outage: outageWords(e) } : null);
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
  const shown = text?.jobId === jobId ? text : null;
  // An outage is a failure: told at once as it begins.
  useFailureAnnouncement(shown?.outage);
  return shown?.text ?? null;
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

// Cancelling reads the job and the job list again, which then show the status the back end recorded. A crawl
// the service had already ended is not cancelled and keeps its ending; the user is told which.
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
      return rereadJob(client, jobId);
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
