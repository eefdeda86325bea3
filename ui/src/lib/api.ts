// Command functions and event listeners: the only way screens reach the back end.
import { invoke, listen, type Unlisten } from "./bridge";
import PAGE_KINDS from "./backend-page-kinds.json";
import { showError } from "./errors";
import type {
  BatchProgressEvent,
  BatchSummary,
  CrawlCompleteEvent,
  CrawlDiff,
  CrawlerCompleteEvent,
  CrawlerInput,
  CrawlerProgressEvent,
  CrawlPayload,
  CrawlResult,
  CrawlStatistics,
  CrawlStatusEvent,
  CredentialsStatus,
  PageBatchProgressEvent,
  PageTaskProgressEvent,
  HistoryEntry,
  Job,
  SearchHit,
  TaskCompletion,
} from "./types";

// Credentials and folders

export const getCredentials = () => invoke<CredentialsStatus>("get_credentials");
export const setCredentials = (accountId: string, apiToken: string) =>
  invoke<null>("set_credentials", { accountId, apiToken });
export const clearCredentials = () => invoke<null>("clear_credentials");
export const openOutputDirectory = () => invoke<null>("open_output_directory");
export const getOutputDirectory = () => invoke<string>("get_output_directory");
// Every "Open Folder" button: the answer is not awaited; a failure is shown as a toast.
export const openFolder = () => {
  openOutputDirectory().catch((error) => showError(error));
};

// Jobs and crawls

export const listJobs = () => invoke<Job[]>("list_jobs");
export const getJobDetail = (jobId: string) => invoke<Job>("get_job_detail", { jobId });
export const deleteJobs = (ids: string[], deleteFiles?: boolean) => invoke<null>("delete_jobs", { ids, deleteFiles });
export const startCrawl = (payload: CrawlPayload, label?: string, wait?: boolean, formats?: string[]) =>
  invoke<string>("start_crawl", { payload, label, wait, formats });
export const batchCrawl = (file: string, payload: CrawlPayload, wait?: boolean, formats?: string[]) =>
  invoke<string[]>("batch_crawl", { file, payload, wait, formats });
export const checkCrawlStatus = (jobId: string) => invoke<CrawlResult>("check_crawl_status", { jobId });
// Null once cancelled; the service's ending when the crawl had already ended there (nothing is cancelled).
export const cancelCrawl = (jobId: string) => invoke<string | null>("cancel_crawl", { jobId });
export const rerunCrawl = (jobId: string) => invoke<string>("rerun_crawl", { jobId });
export const searchResults = (jobId: string, query: string) => invoke<SearchHit[]>("search_results", { jobId, query });
export const getStatistics = (jobId: string) => invoke<CrawlStatistics | null>("get_statistics", { jobId });
export const diffCrawls = (jobA: string, jobB: string) => invoke<CrawlDiff | null>("diff_crawls", { jobA, jobB });
export const runCrawler = (input: CrawlerInput) => invoke<string>("run_crawler", { input });

// History lists

export const listCrawlerHistory = () => invoke<HistoryEntry[]>("list_crawler_history");

// Event listeners: each hands its handler the payload and resolves to the stop function.

type Listener<T> = (handler: (payload: T) => void) => Promise<Unlisten>;
const listener =
  <T>(event: string): Listener<T> =>
  (handler) =>
    listen<T>(event, handler);

export const onCrawlStatus = listener<CrawlStatusEvent>("crawl-status");
export const onCrawlComplete = listener<CrawlCompleteEvent>("crawl-complete");
export const onBatchProgress = listener<BatchProgressEvent>("batch-progress");
export const onCrawlerProgress = listener<CrawlerProgressEvent>("crawler-progress");
export const onPageTaskProgress = listener<PageTaskProgressEvent>("page-task-progress");
export const onPageBatchProgress = listener<PageBatchProgressEvent>("page-batch-progress");
export const onCrawlerComplete = listener<CrawlerCompleteEvent>("crawler-complete");

// Page tasks, one set of calls for each kind the back end offers (backend-page-kinds.json, kept by a ctest):
// the single command answers a task id and reports through the kind's event, the batch command a summary.

export type PageKind = keyof typeof PAGE_KINDS;

export interface PageKindCalls {
  single: (input: unknown, label?: string) => Promise<string>;
  batch: (urls: string[], input: unknown) => Promise<BatchSummary>;
  history: () => Promise<HistoryEntry[]>;
  onComplete: Listener<TaskCompletion>;
}

const kindCalls = ({ single, batch, history, event }: (typeof PAGE_KINDS)[PageKind]): PageKindCalls => ({
  single: (input, label) => invoke<string>(single, { input, label }),
  batch: (urls, input) => invoke<BatchSummary>(batch, { urls, input }),
  history: () => invoke<HistoryEntry[]>(history),
  onComplete: listener<TaskCompletion>(event),
});

export const PAGE_KIND_CALLS = Object.fromEntries(
  Object.entries(PAGE_KINDS).map(([kind, names]) => [kind, kindCalls(names)]),
) as Record<PageKind, PageKindCalls>;
