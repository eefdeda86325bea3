import type { ReactElement } from "react";
import { describe, expect, it, vi } from "vitest";

const toastMock = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toastMock }));

import backend from "./backend-errors.json";
import { ALERTS_ID } from "./announce";
import { describeError, friendlyError, showError, showSuccess } from "./errors";

const CREDENTIALS = "Cloudflare credentials are not configured. Go to Settings to add your Account ID and API Token.";
const AUTH = "Authentication failed. Your API token may be invalid or expired. Check your credentials in Settings.";
const ACCOUNT = "Cloudflare account error. Please verify your Account ID in Settings.";
const UNREACHABLE = "Could not reach the URL. Please check that the URL is correct and the website is accessible.";
const NETWORK = "Network error. Please check your internet connection and try again.";
const TIMEOUT = "The request timed out. The server may be busy \u2014 please try again.";
const RATE = "Rate limited by the API. Please wait a moment before trying again.";
const SIGNAL = "This website blocks automated crawling via its Content-Signal directive. Try a different URL.";
const DECODE =
  "Failed to decode the API response. The Cloudflare API may have changed its format \u2014 please update the app or report this issue.";
const CORRUPT = "A data file appears to be corrupted. Try clearing and re-entering the affected settings.";
const DENIED = "Permission denied. The app may not have access to the required files or directories.";

const URL = "https://api.cloudflare.com/client/v4/accounts/abc/browser-rendering/content";

// The message for each text the back end writes (backend-errors.json, kept by a ctest beside the back
// end's own code; QM_UPDATE_FIXTURES=1 rewrites it): a text that names what helps is shown as it is.
const FOR_BACKEND: Record<keyof typeof backend, string> = {
  missing_credentials: CREDENTIALS,
  http_401: AUTH,
  http_403: AUTH,
  http_429: RATE,
  service_error_5006: UNREACHABLE,
  service_error_other: "The service failed: Odd (code 5007)",
  undecodable_answer: DECODE,
  status_page_502: "The service failed: Bad Gateway (HTTP 502)",
  watch_gave_up: backend.watch_gave_up,
  connection_refused: NETWORK,
  timed_out: NETWORK,
  job_not_found: backend.job_not_found,
  unstored_job: backend.unstored_job,
  permission_denied: DENIED,
  no_such_file: backend.no_such_file,
  url_list_not_utf8: backend.url_list_not_utf8,
  url_list_missing: backend.url_list_missing,
  folder_not_opened: backend.folder_not_opened,
  history_not_array: backend.history_not_array,
  history_unreadable: backend.history_unreadable,
  jobs_unreadable: backend.jobs_unreadable,
};

describe("friendlyError of the back end's texts", () => {
  it("has a message for every text of the fixture", () => {
    expect(Object.keys(FOR_BACKEND).sort()).toEqual(Object.keys(backend).sort());
  });
  it.each(Object.entries(backend) as [keyof typeof backend, string][])("%s", (name, text) => {
    expect(friendlyError(text)).toBe(FOR_BACKEND[name]);
  });
});

// Texts of the service and variants of the back end's that try each rule's edges.
describe("friendlyError", () => {
  it.each<[string, unknown, string]>([
    ["missing variable", "Missing environment variable: CF_X", CREDENTIALS],
    ["service auth code", "Cloudflare API error 10000: Authentication error", AUTH],
    ["service auth word", "Cloudflare API error 9: authentication required", AUTH],
    ["service account 7003", "Cloudflare API error 7003: Could not route to /accounts", ACCOUNT],
    ["service account 7000", "Cloudflare API error 7000: No route for that URI", ACCOUNT],
    ["service own message", "Cloudflare API error 1234:   Something broke\nsecond line", "Something broke"],
    ["service without code falls through", "Cloudflare API error: HTTP 403", AUTH],
    ["service without code, no rule", "Cloudflare API error: odd", "Cloudflare API error: odd"],
    ["500 whose body holds 403", "HTTP 500: upstream answered 403", AUTH],
    ["code 5006 with blank", 'API error: [{"code": 5006}]', UNREACHABLE],
    ["name not resolved", "net::ERR_NAME_NOT_RESOLVED at https://nope.invalid", UNREACHABLE],
    ["dns error", `error sending request for url (${URL}): dns error: failed to lookup address`, NETWORK],
    ["bare time-out", "deadline has elapsed", TIMEOUT],
    ["timeout before 429", "HTTP 429: gateway timeout", TIMEOUT],
    ["rate limit words", "slow down: rate limit reached", RATE],
    ["content signal", "API error: blocked by Content-Signal directive", SIGNAL],
    [
      "a named URL list, whatever its name holds",
      "Could not read the URL list /home/u/401 urls.txt: Permission denied",
      "Could not read the URL list /home/u/401 urls.txt: Permission denied",
    ],
    [
      "a named folder",
      "Could not open the folder /data/output: no file manager timed out",
      "Could not open the folder /data/output: no file manager timed out",
    ],
    ["an answer cut short", "error decoding response body: connection error: Transferred a partial file", NETWORK],
    ["an answer stalled", "error decoding response body: nothing received for 5000 ms: the transfer stalled", NETWORK],
    [
      "records a watch could not read",
      "Failed to fetch the crawl's records: No answer of the service could be read for 30 minutes (the last: " +
        "error decoding response body: expected value at line 1 column 1). The crawl may still be running at " +
        "the service: Check Status can bring it home.",
      "Failed to fetch the crawl's records: No answer of the service could be read for 30 minutes (the last: " +
        "error decoding response body: expected value at line 1 column 1). The crawl may still be running at " +
        "the service: Check Status can bring it home.",
    ],
    ["corrupt file", "Parse error at line 3", CORRUPT],
    ["invalid JSON", "invalid JSON in settings", CORRUPT],
    ["exception object", new Error("something odd"), "something odd"],
    ["error code prefix", "Error: error[E0425]:  what follows", "what follows"],
    ["prefix any case", "ERROR:   x", "x"],
    ["prefix only at start", "bad Error: y", "bad Error: y"],
    ["no rule", "weird text", "weird text"],
    ["number", 42, "42"],
  ])("%s", (_name, input, expected) => {
    expect(friendlyError(input)).toBe(expected);
  });
});

// A service's failure in its own words, with the text it came from behind them.
describe("service failures", () => {
  const envelope = (code: number, message: string) =>
    JSON.stringify({ success: false, errors: [{ code, message }], messages: [] });
  it.each<[string, string, string]>([
    [
      "an HTTP status with the service's envelope",
      `HTTP 500: ${envelope(10000, "Internal server error")}`,
      "The service failed: Internal server error (code 10000, HTTP 500)",
    ],
    [
      "an envelope cut short after 200 characters",
      `HTTP 500: {"success":false,"errors":[{"code":7010,"message":"Browser \\"crashed\\" while rendering"}],"messages":["${"x".repeat(150)}`,
      'The service failed: Browser "crashed" while rendering (code 7010, HTTP 500)',
    ],
    [
      "an error page of a proxy",
      "HTTP 502: <html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1>",
      "The service failed: 502 Bad Gateway",
    ],
    [
      "an error page with a heading alone",
      "HTTP 503: <body><h1>Down for maintenance</h1>",
      "The service failed: Down for maintenance (HTTP 503)",
    ],
    ["a short plain body", "HTTP 502: Bad Gateway", "The service failed: Bad Gateway (HTTP 502)"],
    ["no body", "HTTP 500: ", "The service failed: HTTP 500 Internal Server Error"],
    [
      "an exception around it",
      new Error(`HTTP 400: ${envelope(9001, "bad url")}`) as never,
      "The service failed: bad url (code 9001, HTTP 400)",
    ],
    ["the errors of an API error", 'API error: [{"code":5007,"message":"Odd"}]', "The service failed: Odd (code 5007)"],
    [
      "an API error without the service's errors",
      'API error: {"error":"content fetch failed"}',
      "The service failed: content fetch failed",
    ],
    [
      "a service message that would read as a corrupt file",
      `HTTP 400: ${envelope(2001, "invalid JSON in request body")}`,
      "The service failed: invalid JSON in request body (code 2001, HTTP 400)",
    ],
    ["an unknown shape", 'HTTP 500: {"detail":{"x":1}}', "The service failed (HTTP 500)"],
  ])("%s", (_name, text, message) => {
    expect(describeError(text)).toEqual({ message, details: String(text) });
  });

  it("keeps the earlier rules before it, and shows no details where the words are the text", () => {
    expect(friendlyError(`HTTP 401: ${envelope(10000, "Authentication error")}`)).toBe(AUTH);
    expect(friendlyError("HTTP 504: upstream timeout")).toBe(TIMEOUT);
    expect(friendlyError(`HTTP 429: ${envelope(971, "Please wait")}`)).toBe(RATE);
    expect(describeError(backend.job_not_found)).toEqual({ message: backend.job_not_found });
    expect(describeError("weird text")).toEqual({ message: "weird text" });
    // The back end's text names a .env file, which the message, pointing to Settings, would contradict.
    expect(describeError(backend.missing_credentials)).toEqual({ message: CREDENTIALS });
  });
});

describe("toasts", () => {
  it("an error toast is also announced at once, again when it comes again", () => {
    vi.useFakeTimers();
    const region = document.body.appendChild(document.createElement("p"));
    region.id = ALERTS_ID;
    try {
      showError(backend.http_429, "Failed to re-run crawl");
      expect(region.textContent).toBe("");
      vi.advanceTimersByTime(100);
      expect(region.textContent).toBe(`Failed to re-run crawl: ${RATE}`);
      showError(backend.http_429, "Failed to re-run crawl");
      expect(region.textContent).toBe("");
      vi.advanceTimersByTime(100);
      expect(region.textContent).toBe(`Failed to re-run crawl: ${RATE}`);
    } finally {
      region.remove();
      vi.useRealTimers();
    }
  });

  it("error toast carries the friendly message and its context, hidden from a screen reader that hears it", () => {
    const shown = () => {
      const words = toastMock.error.mock.lastCall![0] as ReactElement<{ "aria-hidden": boolean; children: string }>;
      return { hidden: words.props["aria-hidden"], text: words.props.children };
    };
    showError(backend.http_403, "Failed to cancel crawl");
    expect(shown()).toEqual({ hidden: true, text: `Failed to cancel crawl: ${AUTH}` });
    showError(new Error("plain"));
    expect(shown()).toEqual({ hidden: true, text: "plain" });
    showSuccess("Crawl cancelled");
    expect(toastMock.success).toHaveBeenLastCalledWith("Crawl cancelled");
  });
});
