import { toast } from "sonner";

const AUTH_FAILED =
  "Authentication failed. Your API token may be invalid or expired. Check your credentials in Settings.";

const has = (text: string, ...fragments: string[]) => fragments.some((f) => text.includes(f));

// Maps a back-end error text (or any thrown value) to the message shown to the user.
export function friendlyError(error: unknown): string {
  const text = typeof error === "string" ? error : String(error);

  // Texts that name a file or folder of the user's, or a crawl the service runs but the job store could not
  // keep, are shown as they are: the name or the job id is what helps.
  // So is a watch that gave up for want of a readable answer: it says what the user can do.
  if (
    /^(Could not (open the folder|read the URL list) |The service started crawl job |(Failed to fetch the crawl's records: )?No answer of the service could be read )/.test(
      text,
    )
  ) {
    return text;
  }

  if (has(text, "CF_ACCOUNT_ID", "CF_API_TOKEN", "Missing environment variable")) {
    return "Cloudflare credentials are not configured. Go to Settings to add your Account ID and API Token.";
  }
  if (has(text, "Cloudflare API error")) {
    if (has(text, "error 10000", "authentication")) return AUTH_FAILED;
    if (has(text, "error 7003", "error 7000")) {
      return "Cloudflare account error. Please verify your Account ID in Settings.";
    }
    const own = /Cloudflare API error \d+:\s*(.+)/.exec(text);
    if (own) return own[1];
  }
  if (has(text, "401", "403", "Unauthorized", "Forbidden")) return AUTH_FAILED;
  if (
    /"code": ?5006(?!\d)/.test(text) ||
    has(text, "Network connection closed", "failure to resolve DNS", "ERR_NAME_NOT_RESOLVED", "ERR_CONNECTION_REFUSED")
  ) {
    return "Could not reach the URL. Please check that the URL is correct and the website is accessible.";
  }
  if (
    has(text, "dns error", "error sending request", "connect error", "Connection refused", "connection error") ||
    /error decoding response body: (operation timed out|nothing received)/.test(text)
  ) {
    return "Network error. Please check your internet connection and try again.";
  }
  if (has(text, "timed out", "deadline has elapsed", "timeout")) {
    return "The request timed out. The server may be busy \u2014 please try again.";
  }
  if (has(text, "429", "rate limit", "Too Many Requests")) {
    return "Rate limited by the API. Please wait a moment before trying again.";
  }
  if (has(text, "Content-Signal directive")) {
    return "This website blocks automated crawling via its Content-Signal directive. Try a different URL.";
  }
  if (has(text, "not found", "No such file")) return text;
  // A 2xx answer that cannot be read (an error status is told as "HTTP {status}: ...").
  if (has(text, "error decoding response body", "expected value at")) {
    return "Failed to decode the API response. The Cloudflare API may have changed its format \u2014 please update the app or report this issue.";
  }
  if (has(text, "Parse error", "invalid JSON")) {
    return "A data file appears to be corrupted. Try clearing and re-entering the affected settings.";
  }
  if (has(text, "Permission denied", "Access is denied")) {
    return "Permission denied. The app may not have access to the required files or directories.";
  }
  return text.replace(/^error:\s*/i, "").replace(/^error\[\w+\]:\s*/i, "");
}

export function showError(error: unknown, context?: string): void {
  const message = friendlyError(error);
  toast.error(context ? `${context}: ${message}` : message);
}

export function showSuccess(text: string): void {
  toast.success(text);
}

export function showNotice(text: string): void {
  toast.info(text);
}
