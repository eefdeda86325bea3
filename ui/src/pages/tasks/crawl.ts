// What the crawl form sends, and how the events of a crawl or a batch crawl are followed.
import { Globe } from "lucide-react";
import { onCrawlComplete, onCrawlStatus } from "@/lib/api";
import { DEFAULT_REJECT_RESOURCE_TYPES } from "@/lib/options";
import type { BatchProgressEvent, CrawlCompleteEvent, CrawlPayload, CrawlStatusEvent } from "@/lib/types";
import { normalizeUrl } from "@/lib/url";
import { notAnsweringText, notAnsweringWords, rateLimitWaitText } from "@/lib/utils";
import type { TaskType } from "./pageTask";
import { parseSchemaText } from "./schema";

export const CRAWL_TASK: TaskType = {
  id: "crawl",
  label: "Crawl",
  description: "Crawl pages and extract content",
  icon: Globe,
};

export interface CrawlValues {
  limit: number;
  label: string;
  formats: string[];
  prompt: string;
  schema: string;
  wait: boolean;
  render: boolean;
  depth: string;
  source: string;
  includeExternalLinks: boolean;
  includeSubdomains: boolean;
  rejectResourceTypes: string[];
  includePatterns: string;
  excludePatterns: string;
  waitForSelector: string;
}

export const DEFAULT_CRAWL_VALUES: CrawlValues = {
  limit: 100,
  label: "",
  formats: ["html", "markdown"],
  prompt: "",
  schema: "",
  wait: true,
  render: true,
  depth: "",
  source: "all",
  includeExternalLinks: false,
  includeSubdomains: false,
  rejectResourceTypes: [...DEFAULT_REJECT_RESOURCE_TYPES],
  includePatterns: "",
  excludePatterns: "",
  waitForSelector: "",
};

// A checked list keeps the order of checking: a newly checked entry goes last.
export function toggled(list: readonly string[], entry: string, on: boolean): string[] {
  const rest = list.filter((e) => e !== entry);
  return on ? [...rest, entry] : rest;
}

const patterns = (text: string) => text.split(",").map((p) => p.trim());

// The single crawl's payload; throws INVALID_SCHEMA when the schema text is not JSON.
export function buildCrawlPayload(url: string, v: CrawlValues): CrawlPayload {
  const json = v.formats.includes("json");
  const schema = json ? parseSchemaText(v.schema) : undefined;
  const p: CrawlPayload = { url: normalizeUrl(url), limit: v.limit };
  if (v.formats.length > 0) p.formats = [...v.formats];
  if (v.rejectResourceTypes.length > 0) p.rejectResourceTypes = [...v.rejectResourceTypes];
  if (v.depth !== "") p.depth = Number(v.depth);
  if (v.source !== "all") p.source = v.source;
  if (!v.render) p.render = false;
  if (v.includeExternalLinks) p.includeExternalLinks = true;
  if (v.includeSubdomains) p.includeSubdomains = true;
  if (v.includePatterns !== "") p.includePatterns = patterns(v.includePatterns);
  if (v.excludePatterns !== "") p.excludePatterns = patterns(v.excludePatterns);
  if (v.waitForSelector !== "") p.waitForSelector = { selector: v.waitForSelector };
  if (json) {
    const jsonOptions: Record<string, unknown> = { prompt: v.prompt.trim() };
    if (schema !== undefined) jsonOptions.schema = schema;
    p.jsonOptions = jsonOptions;
  }
  return p;
}

export function buildBatchPayload(v: CrawlValues): CrawlPayload {
  return { url: "", limit: v.limit, rejectResourceTypes: [...DEFAULT_REJECT_RESOURCE_TYPES] };
}

// What each batch step reads as in the event list; a step not listed reads as its type in words.
export const BATCH_EVENT_LABELS: Readonly<Record<string, string>> = {
  urls_found: "URLs found",
  no_urls: "No URLs in the list",
  crawl_start: "Starting",
  crawl_submitted: "Submitted",
  crawl_failed: "Not submitted",
  crawl_waiting: "Waiting",
  rate_limited: "Rate limited",
  not_answering: "Not answering",
  crawl_ended: "Ended",
  crawl_complete: "Completed",
  batch_done: "Batch done",
};

export function batchEventLabel(type: string): string {
  if (Object.hasOwn(BATCH_EVENT_LABELS, type)) return BATCH_EVENT_LABELS[type];
  const words = type.replace(/_/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// round(index / total × 100), half up; undefined when the event has no index or no total.
export function batchPercent(event: BatchProgressEvent | undefined): number | undefined {
  if (!event || event.index === undefined || !event.total) return undefined;
  return Math.round((event.index / event.total) * 100);
}

// How far a batch has come: the URLs of its list and how many of them are done (failed, submitted when the
// batch does not wait, or crawled to their end when it does); undefined until the count of URLs is known.
export function batchDone(events: readonly BatchProgressEvent[]): { done: number; total: number } | undefined {
  let total: number | undefined;
  let done = 0;
  for (const e of events) {
    if (e.type === "urls_found") total = e.count ?? total;
    else if (e.type === "no_urls") total = 0;
    else if (e.total !== undefined && e.type !== "batch_done") total = e.total;
    if (
      e.type === "crawl_failed" ||
      e.type === "crawl_submitted" ||
      e.type === "crawl_ended" ||
      e.type === "crawl_complete"
    ) {
      done += 1;
    } else if (e.type === "crawl_waiting") {
      // A submitted crawl that the batch now waits for is not done yet.
      done -= 1;
    } else if (e.type === "batch_done") {
      done = total ?? done;
    }
  }
  if (total === undefined) return undefined;
  return { done: Math.min(Math.max(done, 0), total), total };
}

// The "retry_in" of an event sent while a request waits for the service's rate limit.
const retryIn = (event: object | undefined): number | undefined =>
  event && "retry_in" in event && typeof event.retry_in === "number" ? event.retry_in : undefined;

// The failure of an event sent while a watch holds on through it, and the seconds until its next try.
function outage(event: object | undefined): { failure: string; seconds: number } | undefined {
  if (!event || !("not_answering" in event) || typeof event.not_answering !== "string") return undefined;
  const seconds = "next_try_in" in event && typeof event.next_try_in === "number" ? event.next_try_in : 0;
  return { failure: event.not_answering, seconds };
}

// What such an event shows; undefined for any other.
export function waitText(event: object | undefined): string | undefined {
  const seconds = retryIn(event);
  if (seconds !== undefined) return rateLimitWaitText(seconds);
  const failing = outage(event);
  return failing ? notAnsweringText(failing.failure, failing.seconds) : undefined;
}

// What an event sent while a watch holds on through a failure tells at once (the failure, without the
// seconds that change from one try to the next); undefined for any other.
export function outageWords(event: object | undefined): string | undefined {
  const failing = outage(event);
  return failing ? notAnsweringWords(failing.failure) : undefined;
}

// The events with one more: a wait (for the rate limit, or through a failure) gives way to whatever follows.
export function appendEvent<E extends object>(events: readonly E[], event: E): E[] {
  return [...(waitText(events.at(-1)) === undefined ? events : events.slice(0, -1)), event];
}

export type TrackedEvent = CrawlStatusEvent | CrawlCompleteEvent;
export const crawlListeners = { status: onCrawlStatus, complete: onCrawlComplete };

// A list of events as they come, reported after each change. A wait for the rate limit stays the latest
// event only for as long as it lasts (or until another event comes); a watch holding on through a failure
// stays it until another event comes.
export function followEvents<E extends object>(initial: E[], report: (events: E[]) => void) {
  let events = initial;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  report(events);
  return {
    add(event: E) {
      events = appendEvent(events, event);
      report(events);
      const seconds = retryIn(event);
      if (seconds === undefined) return;
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (events.at(-1) !== event) return;
        events = events.slice(0, -1);
        report(events);
      }, seconds * 1000);
      timers.add(timer);
    },
    list: () => events,
    stop() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
