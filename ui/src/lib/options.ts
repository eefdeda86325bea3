import CRAWL_STATUSES from "./backend-crawl-statuses.json";

export const REJECT_RESOURCE_TYPES = [
  "image",
  "media",
  "font",
  "stylesheet",
  "script",
  "xhr",
  "fetch",
  "websocket",
  "eventsource",
  "manifest",
  "texttrack",
  "other",
] as const;

export const DEFAULT_REJECT_RESOURCE_TYPES = ["image", "media", "font", "stylesheet"] as const;

export const CRAWL_SOURCES = ["all", "sitemaps", "links"] as const;

export const CRAWL_OUTPUT_FORMATS = ["html", "markdown", "json"] as const;

export const IMAGE_FORMATS = ["png", "jpeg", "webp"] as const;

export const PDF_PAGE_FORMATS = [
  "letter",
  "legal",
  "tabloid",
  "ledger",
  "a0",
  "a1",
  "a2",
  "a3",
  "a4",
  "a5",
  "a6",
] as const;

export const WAIT_UNTIL_OPTIONS = ["load", "domcontentloaded", "networkidle0", "networkidle2"] as const;

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline" | "success" | "warning";

export const BADGE_VARIANTS: Record<BadgeVariant, string> = {
  default: "bg-primary/20 text-primary border-primary/30",
  secondary: "bg-secondary text-secondary-foreground border-secondary",
  destructive: "bg-destructive/20 text-red-400 border-destructive/30",
  outline: "text-foreground border-border",
  success: "bg-green-500/20 text-green-400 border-green-500/30",
  warning: "bg-yellow-500/20 text-yellow-400 border-yellow-500/30",
};

export const STATUS_VARIANTS: Record<string, BadgeVariant> = {
  completed: "success",
  pending: "warning",
  processing: "warning",
  cancelled_by_user: "secondary",
  cancelled_due_to_timeout: "destructive",
  cancelled_due_to_limits: "destructive",
  errored: "destructive",
  error: "destructive",
  failed: "destructive",
};

export function statusVariant(status: string): BadgeVariant {
  return Object.hasOwn(STATUS_VARIANTS, status) ? STATUS_VARIANTS[status] : "outline";
}

// How a status reads; one not listed reads as its own words ("in_progress" as "In progress").
export const STATUS_WORDS: Readonly<Record<string, string>> = {
  completed: "Completed",
  pending: "Pending",
  processing: "Processing",
  running: "Running",
  queued: "Queued",
  started: "Started",
  cancelled: "Cancelled",
  cancelled_by_user: "Cancelled by user",
  cancelled_due_to_timeout: "Cancelled: timed out",
  cancelled_due_to_limits: "Cancelled: limits reached",
  errored: "Errored",
  error: "Error",
  failed: "Failed",
  unknown: "Unknown",
};

export function statusText(status: string): string {
  if (Object.hasOwn(STATUS_WORDS, status)) return STATUS_WORDS[status];
  const words = status.replace(/_/g, " ").trim();
  return words === "" ? "No status" : words.charAt(0).toUpperCase() + words.slice(1);
}

// Statuses after which a crawl job runs no more, as the back end knows them (backend-crawl-statuses.json,
// kept by a ctest).
export const ENDING_STATUSES: readonly string[] = CRAWL_STATUSES.ending;

export const isEndingStatus = (status: string | undefined) => status !== undefined && ENDING_STATUSES.includes(status);
