// Command functions and event listeners: the only way screens reach the back end.
import { invoke, listen, type Unlisten } from "./bridge";
import { showError } from "./errors";
import type {
  BatchProgressEvent,
  BatchSummary,
  ContentInput,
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
  JsonExtractInput,
  LinksInput,
  MarkdownInput,
  PdfInput,
  ScrapeInput,
  ScreenshotInput,
  SearchHit,
  SnapshotInput,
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

// Page tasks: single commands answer a task id, batch commands a summary.

export const fetchContent = (input: ContentInput, label?: string) => invoke<string>("fetch_content", { input, label });
export const fetchMarkdown = (input: MarkdownInput, label?: string) =>
  invoke<string>("fetch_markdown", { input, label });
export const fetchLinks = (input: LinksInput, label?: string) => invoke<string>("fetch_links", { input, label });
export const scrapePage = (input: ScrapeInput, label?: string) => invoke<string>("scrape_page", { input, label });
export const extractJson = (input: JsonExtractInput, label?: string) =>
  invoke<string>("extract_json", { input, label });
export const takeSnapshot = (input: SnapshotInput, label?: string) => invoke<string>("take_snapshot", { input, label });
export const takeScreenshot = (input: ScreenshotInput, label?: string) =>
  invoke<string>("take_screenshot", { input, label });
export const generatePdf = (input: PdfInput, label?: string) => invoke<string>("generate_pdf", { input, label });

export const batchContent = (urls: string[], input: ContentInput) =>
  invoke<BatchSummary>("batch_content", { urls, input });
export const batchMarkdown = (urls: string[], input: MarkdownInput) =>
  invoke<BatchSummary>("batch_markdown", { urls, input });
export const batchLinks = (urls: string[], input: LinksInput) => invoke<BatchSummary>("batch_links", { urls, input });
export const batchScrape = (urls: string[], input: ScrapeInput) =>
  invoke<BatchSummary>("batch_scrape", { urls, input });
export const batchJson = (urls: string[], input: JsonExtractInput) =>
  invoke<BatchSummary>("batch_json", { urls, input });
export const batchSnapshots = (urls: string[], input: SnapshotInput) =>
  invoke<BatchSummary>("batch_snapshots", { urls, input });
export const batchScreenshots = (urls: string[], input: ScreenshotInput) =>
  invoke<BatchSummary>("batch_screenshots", { urls, input });
export const batchPdfs = (urls: string[], input: PdfInput) => invoke<BatchSummary>("batch_pdfs", { urls, input });

// History lists

export const listScreenshotHistory = () => invoke<HistoryEntry[]>("list_screenshot_history");
export const listPdfHistory = () => invoke<HistoryEntry[]>("list_pdf_history");
export const listCrawlerHistory = () => invoke<HistoryEntry[]>("list_crawler_history");
export const listContentHistory = () => invoke<HistoryEntry[]>("list_content_history");
export const listMarkdownHistory = () => invoke<HistoryEntry[]>("list_markdown_history");
export const listSnapshotHistory = () => invoke<HistoryEntry[]>("list_snapshot_history");
export const listScrapeHistory = () => invoke<HistoryEntry[]>("list_scrape_history");
export const listJsonHistory = () => invoke<HistoryEntry[]>("list_json_history");
export const listLinksHistory = () => invoke<HistoryEntry[]>("list_links_history");

// Event listeners: each hands its handler the payload and resolves to the stop function.

type Listener<T> = (handler: (payload: T) => void) => Promise<Unlisten>;
const listener =
  <T>(event: string): Listener<T> =>
  (handler) =>
    listen<T>(event, handler);

export const onCrawlStatus = listener<CrawlStatusEvent>("crawl-status");
export const onCrawlComplete = listener<CrawlCompleteEvent>("crawl-complete");
export const onBatchProgress = listener<BatchProgressEvent>("batch-progress");
export const onContentComplete = listener<TaskCompletion>("content-complete");
export const onMarkdownComplete = listener<TaskCompletion>("markdown-complete");
export const onLinksComplete = listener<TaskCompletion>("links-complete");
export const onScrapeComplete = listener<TaskCompletion>("scrape-complete");
export const onJsonComplete = listener<TaskCompletion>("json-complete");
export const onSnapshotComplete = listener<TaskCompletion>("snapshot-complete");
export const onScreenshotComplete = listener<TaskCompletion>("screenshot-complete");
export const onPdfComplete = listener<TaskCompletion>("pdf-complete");
export const onCrawlerProgress = listener<CrawlerProgressEvent>("crawler-progress");
export const onPageTaskProgress = listener<PageTaskProgressEvent>("page-task-progress");
export const onPageBatchProgress = listener<PageBatchProgressEvent>("page-batch-progress");
export const onCrawlerComplete = listener<CrawlerCompleteEvent>("crawler-complete");
