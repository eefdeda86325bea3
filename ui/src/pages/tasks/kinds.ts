import * as api from "../../lib/api";
import type { BatchSummary, TaskCompletion } from "../../lib/types";
import type { Unlisten } from "../../lib/bridge";
import type { PageTaskKind } from "./inputs";

export interface PageTaskKindInfo {
  // The input records are built by buildInput; the commands take them as they are.
  single: (input: never, label?: string) => Promise<string>;
  batch: (urls: string[], input: never) => Promise<BatchSummary>;
  onComplete: (handler: (payload: TaskCompletion) => void) => Promise<Unlisten>;
  button: [string, string];
  running: [string, string];
  success: string;
  labelPlaceholder: string;
}

export const PAGE_TASKS: Record<PageTaskKind, PageTaskKindInfo> = {
  screenshot: {
    single: api.takeScreenshot,
    batch: api.batchScreenshots,
    onComplete: api.onScreenshotComplete,
    button: ["Take Screenshot", "Take Screenshots"],
    running: ["Taking screenshot...", "Taking screenshots..."],
    success: "Screenshot saved successfully.",
    labelPlaceholder: "my-screenshot",
  },
  pdf: {
    single: api.generatePdf,
    batch: api.batchPdfs,
    onComplete: api.onPdfComplete,
    button: ["Generate PDF", "Generate PDFs"],
    running: ["Generating PDF...", "Generating PDFs..."],
    success: "PDF saved successfully.",
    labelPlaceholder: "my-pdf",
  },
  content: {
    single: api.fetchContent,
    batch: api.batchContent,
    onComplete: api.onContentComplete,
    button: ["Fetch Content", "Fetch Content"],
    running: ["Fetching content...", "Fetching content..."],
    success: "Content saved successfully.",
    labelPlaceholder: "my-content",
  },
  markdown: {
    single: api.fetchMarkdown,
    batch: api.batchMarkdown,
    onComplete: api.onMarkdownComplete,
    button: ["Fetch Markdown", "Fetch Markdown"],
    running: ["Fetching markdown...", "Fetching markdown..."],
    success: "Markdown saved successfully.",
    labelPlaceholder: "my-markdown",
  },
  snapshot: {
    single: api.takeSnapshot,
    batch: api.batchSnapshots,
    onComplete: api.onSnapshotComplete,
    button: ["Take Snapshot", "Take Snapshots"],
    running: ["Taking snapshot...", "Taking snapshots..."],
    success: "Snapshot saved successfully (screenshot + HTML).",
    labelPlaceholder: "my-snapshot",
  },
  scrape: {
    single: api.scrapePage,
    batch: api.batchScrape,
    onComplete: api.onScrapeComplete,
    button: ["Scrape Page", "Scrape Pages"],
    running: ["Scraping page...", "Scraping pages..."],
    success: "Scrape results saved successfully.",
    labelPlaceholder: "my-scrape",
  },
  json: {
    single: api.extractJson,
    batch: api.batchJson,
    onComplete: api.onJsonComplete,
    button: ["Extract JSON", "Extract JSON"],
    running: ["Extracting JSON...", "Extracting JSON..."],
    success: "JSON extracted and saved successfully.",
    labelPlaceholder: "my-extraction",
  },
  links: {
    single: api.fetchLinks,
    batch: api.batchLinks,
    onComplete: api.onLinksComplete,
    button: ["Fetch Links", "Fetch Links"],
    running: ["Fetching links...", "Fetching links..."],
    success: "Links saved successfully.",
    labelPlaceholder: "my-links",
  },
};
