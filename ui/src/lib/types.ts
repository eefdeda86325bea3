// Records exchanged with the back end, as JSON.

// Where a credential in use comes from: saved on the Settings page, the environment, or a .env file.
export type CredentialSource = "saved" | "environment" | "dotenv";

export interface CredentialsStatus {
  configured: boolean;
  account_id: string;
  masked_token: string;
  account_id_source: CredentialSource | null;
  token_source: CredentialSource | null;
  // The .env file a value in use came from.
  dotenv_file: string | null;
  // The .env files passed over as untrusted, nearest first.
  refused_dotenv_files: { path: string; reason: string }[];
  // Why credentials.json holds the token in clear text, when it does.
  saved_token_in_clear: string | null;
}

export interface Job {
  job_id: string;
  url: string;
  label: string | null;
  payload: Record<string, unknown>;
  started_at: string;
  status: string;
  error?: string;
  output_dir?: string;
  page_count?: number;
  // The page formats it was started with, which every save of its crawl writes.
  formats?: string[];
  [key: string]: unknown;
}

export interface Viewport {
  width: number;
  height: number;
  deviceScaleFactor?: number;
}

export interface GotoOptions {
  waitUntil?: string;
  timeout?: number;
  referer?: string;
}

export interface WaitForSelector {
  selector: string;
  timeout?: number;
}

export interface JsonOptions {
  prompt?: string;
  schema?: unknown;
}

export interface CrawlPayload {
  url: string;
  limit?: number;
  formats?: string[];
  rejectResourceTypes?: string[];
  depth?: number;
  source?: string;
  render?: boolean;
  includeExternalLinks?: boolean;
  includeSubdomains?: boolean;
  includePatterns?: string[];
  excludePatterns?: string[];
  maxAge?: number;
  modifiedSince?: number;
  waitForSelector?: WaitForSelector;
  jsonOptions?: JsonOptions;
  [key: string]: unknown;
}

interface PageOptions {
  viewport?: Viewport;
  gotoOptions?: GotoOptions;
  userAgent?: string;
  waitForSelector?: WaitForSelector;
}

export interface ContentInput extends PageOptions {
  url: string;
}

export interface LinksInput extends PageOptions {
  url: string;
  visibleLinksOnly?: boolean;
  excludeExternalLinks?: boolean;
}

export interface ScrapeElement {
  selector: string;
}
export interface ScrapeInput extends PageOptions {
  url: string;
  elements: ScrapeElement[];
}

export interface ResponseFormatInput {
  formatType?: string;
  schema?: unknown;
}
export interface JsonExtractInput extends PageOptions {
  url: string;
  prompt?: string;
  responseFormat?: ResponseFormatInput;
}

export interface ScreenshotOptionsInput {
  format?: string;
  fullPage?: boolean;
  quality?: number;
  omitBackground?: boolean;
}
export interface ScreenshotInput extends PageOptions {
  url: string;
  selector?: string;
  screenshotOptions?: ScreenshotOptionsInput;
}
export interface SnapshotInput extends PageOptions {
  url: string;
  screenshotOptions?: ScreenshotOptionsInput;
}

export interface PdfMargin {
  top?: string;
  bottom?: string;
  left?: string;
  right?: string;
}
export interface PdfOptions {
  format?: string;
  landscape?: boolean;
  printBackground?: boolean;
  scale?: number;
  displayHeaderFooter?: boolean;
  headerTemplate?: string;
  footerTemplate?: string;
  margin?: PdfMargin;
}
export interface PdfInput extends PageOptions {
  url?: string;
  html?: string;
  pdfOptions?: PdfOptions;
}

export interface BatchItemResult {
  url: string;
  filepath: string | null;
  error: string | null;
  // Beside a saved file: why its history entry is missing.
  history_error?: string;
}
export interface BatchSummary {
  results: BatchItemResult[];
}

export interface HistoryEntry {
  entry_type: string;
  url: string;
  filepath: string | null;
  timestamp: string;
}

export interface CrawlRecord {
  url?: string;
  status?: string;
  html?: string;
  markdown?: string;
  json?: unknown;
  [key: string]: unknown;
}
export interface CrawlResult {
  status: string | null;
  records: CrawlRecord[];
  total?: number;
  cursor?: unknown;
  browserSecondsUsed?: number;
  [key: string]: unknown;
}

export interface SearchHit {
  url: string;
  snippet: string;
}

export interface CrawlStatistics {
  job_status: string | null;
  total_records: number;
  status_breakdown: Record<string, number>;
  total_content_size_bytes: number;
  total_content_size_mb: number;
  browser_seconds: number;
}

export interface CrawlDiff {
  added: string[];
  removed: string[];
  common: string[];
  count_a: number;
  count_b: number;
}

export type CrawlerId = "amazon_search" | "walmart_search";
export interface CrawlerInput {
  crawlerId: CrawlerId | string;
  params: unknown;
  outputFormat?: "json" | "csv";
}

// Event payloads.
export interface CrawlStatusEvent {
  job_id: string;
  status: string;
  // Seconds until a request held back by the service's rate limit may go again.
  retry_in?: number;
  // Sent while the watch holds on through a failure of the service: the failure in a few words ("HTTP
  // 502") and the seconds until the next try.
  not_answering?: string;
  next_try_in?: number;
}
export interface CrawlCompleteEvent {
  job_id: string;
  status: string;
  page_count?: number;
  error?: string;
}
export interface BatchProgressEvent {
  type:
    | "no_urls"
    | "urls_found"
    | "crawl_start"
    | "crawl_failed"
    | "crawl_submitted"
    | "crawl_waiting"
    | "crawl_ended"
    | "crawl_complete"
    | "rate_limited"
    | "not_answering"
    | "batch_done";
  count?: number;
  index?: number;
  total?: number;
  url?: string;
  job_id?: string;
  status?: string;
  page_count?: number;
  error?: string;
  started?: number;
  retry_in?: number;
  not_answering?: string;
  next_try_in?: number;
}
export interface TaskCompletion {
  task_id: string;
  filepath?: string;
  // Beside "filepath": the saved page's history entry could not be written, and why.
  history_error?: string;
  error?: string;
}
export interface CrawlerProgressEvent {
  task_id: string;
  page: number;
  total_pages: number;
  // Sent again while the page's request waits for the service's rate limit: the seconds it waits.
  retry_in?: number;
}
// Sent while an item of a page batch waits for the service's rate limit.
// Sent while a single page task's request waits for the service's rate limit.
export interface PageTaskProgressEvent {
  task_id: string;
  retry_in: number;
}
export interface PageBatchProgressEvent {
  batch: string;
  index: number;
  total: number;
  url: string;
  retry_in: number;
}
export interface CrawlerCompleteEvent {
  task_id: string;
  crawler_id?: string;
  filepath?: string;
  item_count?: number;
  history_error?: string;
  error?: string;
}
