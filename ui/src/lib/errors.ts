import { createElement } from "react";
import { toast } from "sonner";
import { announceFailure } from "./announce";

const AUTH_FAILED =
  "Authentication failed. Your API token may be invalid or expired. Check your credentials in Settings.";

const has = (text: string, ...fragments: string[]) => fragments.some((f) => text.includes(f));

// An error in words: the message shown, and the text it came from when that says more than the message
// (shown behind "Details").
export interface ErrorWords {
  message: string;
  details?: string;
}

// Reason phrases of the statuses a service or the proxies before it answer with most.
const REASONS: Readonly<Record<number, string>> = {
  400: "Bad Request",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  409: "Conflict",
  413: "Content Too Large",
  422: "Unprocessable Content",
  500: "Internal Server Error",
  501: "Not Implemented",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

const squeeze = (text: string) => text.replace(/\s+/g, " ").trim();

// The first error of a service answer: {"errors": [...]}, a list of errors, or one error object. The text may
// be cut short (the back end keeps the first 200 characters of a body), so a whole parse is tried first and
// the keys are looked for in the text after that.
function serviceError(body: string): { code?: number; message?: string } | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    value = undefined;
  }
  if (value !== undefined) {
    let first: unknown = value;
    if (first && typeof first === "object" && !Array.isArray(first) && "errors" in first) first = first.errors;
    if (Array.isArray(first)) first = first[0];
    if (!first || typeof first !== "object") return null;
    const { code, message, error } = first as Record<string, unknown>;
    const text = typeof message === "string" ? message : typeof error === "string" ? error : undefined;
    return { code: typeof code === "number" ? code : undefined, message: text };
  }
  if (!/^\s*[[{]/.test(body)) return null;
  const code = /"code"\s*:\s*(\d+)/.exec(body);
  const message = /"message"\s*:\s*"((?:[^"\\]|\\.)*)"/.exec(body);
  let text: string | undefined;
  if (message) {
    try {
      text = JSON.parse(`"${message[1]}"`) as string;
    } catch {
      text = message[1];
    }
  }
  return { code: code ? Number(code[1]) : undefined, message: text };
}

// "The service failed: ..." for an answer of the service that reports a failure: "HTTP {status}: {body}"
// (the body cut short) or "API error: {errors as JSON}". Null for any other text.
function serviceFailure(text: string): string | null {
  const http = /^(?:error:\s*)?HTTP (\d{3}):\s?([\s\S]*)$/i.exec(text);
  const api = http ? null : /^(?:error:\s*)?API error:\s?([\s\S]*)$/.exec(text);
  if (!http && !api) return null;
  const status = http ? Number(http[1]) : undefined;
  const body = (http ? http[2] : api![1]).trim();
  const found = serviceError(body);
  const where = (code?: number) =>
    [code !== undefined ? `code ${code}` : "", status !== undefined ? `HTTP ${status}` : ""].filter(Boolean).join(", ");
  if (found?.message) {
    const at = where(found.code);
    return `The service failed: ${squeeze(found.message)}${at ? ` (${at})` : ""}`;
  }
  if (found) return `The service failed (${where(found.code) || "no message"})`;
  if (status === undefined) return body ? `The service failed: ${squeeze(body)}` : "The service failed";
  // An error page: its title (or first heading) is its status line.
  const page = /<title[^>]*>([^<]*)</i.exec(body) ?? /<h1[^>]*>([^<]*)</i.exec(body);
  const line = page ? squeeze(page[1]) : /[<>]/.test(body) ? "" : squeeze(body);
  if (line) return `The service failed: ${line}${line.includes(String(status)) ? "" : ` (HTTP ${status})`}`;
  const reason = REASONS[status];
  return `The service failed: HTTP ${status}${reason ? ` ${reason}` : ""}`;
}

// Maps a back-end error text (or any thrown value) to its words and the text behind them.
export function describeError(error: unknown): ErrorWords {
  const text = typeof error === "string" ? error : String(error);
  const words = (message: string): ErrorWords => (message === text ? { message } : { message, details: text });

  // Texts that name a file or folder of the user's (a URL list, a job list or history log that cannot be
  // read), or a crawl the service runs but the job store could not keep, are shown as they are: the name or
  // the job id is what helps. So is a watch that gave up for want of a readable answer: it says what the
  // user can do.
  if (
    /^(Could not (open the folder|read the URL list) |Failed to (read|parse) (\w+ history|crawl jobs) at |The service started crawl job |(Failed to fetch the crawl's records: )?No answer of the service could be read )/.test(
      text,
    )
  ) {
    return { message: text };
  }

  // The message says where the credentials are set; the back end's text, which names a .env file, is not
  // shown beside it.
  if (has(text, "CF_ACCOUNT_ID", "CF_API_TOKEN", "Missing environment variable")) {
    return {
      message: "Cloudflare credentials are not configured. Go to Settings to add your Account ID and API Token.",
    };
  }
  if (has(text, "Cloudflare API error")) {
    if (has(text, "error 10000", "authentication")) return words(AUTH_FAILED);
    if (has(text, "error 7003", "error 7000")) {
      return words("Cloudflare account error. Please verify your Account ID in Settings.");
    }
    const own = /Cloudflare API error \d+:\s*(.+)/.exec(text);
    if (own) return words(own[1]);
  }
  if (has(text, "401", "403", "Unauthorized", "Forbidden")) return words(AUTH_FAILED);
  if (
    /"code": ?5006(?!\d)/.test(text) ||
    has(text, "Network connection closed", "failure to resolve DNS", "ERR_NAME_NOT_RESOLVED", "ERR_CONNECTION_REFUSED")
  ) {
    return words("Could not reach the URL. Please check that the URL is correct and the website is accessible.");
  }
  if (
    has(text, "dns error", "error sending request", "connect error", "Connection refused", "connection error") ||
    /error decoding response body: (operation timed out|nothing received)/.test(text)
  ) {
    return words("Network error. Please check your internet connection and try again.");
  }
  if (has(text, "timed out", "deadline has elapsed", "timeout")) {
    return words("The request timed out. The server may be busy \u2014 please try again.");
  }
  if (has(text, "429", "rate limit", "Too Many Requests")) {
    return words("Rate limited by the API. Please wait a moment before trying again.");
  }
  if (has(text, "Content-Signal directive")) {
    return words("This website blocks automated crawling via its Content-Signal directive. Try a different URL.");
  }
  const service = serviceFailure(text);
  if (service) return words(service);
  if (has(text, "not found", "No such file")) return { message: text };
  // A 2xx answer that cannot be read (an error status is told as "HTTP {status}: ...").
  if (has(text, "error decoding response body", "expected value at")) {
    return words(
      "Failed to decode the API response. The Cloudflare API may have changed its format \u2014 please update the app or report this issue.",
    );
  }
  if (has(text, "Parse error", "invalid JSON")) {
    return words("A data file appears to be corrupted. Try clearing and re-entering the affected settings.");
  }
  if (has(text, "Permission denied", "Access is denied")) {
    return words("Permission denied. The app may not have access to the required files or directories.");
  }
  return { message: text.replace(/^error:\s*/i, "").replace(/^error\[\w+\]:\s*/i, "") };
}

// The message shown for an error.
export const friendlyError = (error: unknown): string => describeError(error).message;

// Shows the error as a toast and has it told at once; the toast's own words are not read again.
export function showError(error: unknown, context?: string): void {
  const message = friendlyError(error);
  const text = context ? `${context}: ${message}` : message;
  toast.error(createElement("span", { "aria-hidden": true }, text));
  announceFailure(text);
}

export function showSuccess(text: string): void {
  toast.success(text);
}

export function showNotice(text: string): void {
  toast.info(text);
}
