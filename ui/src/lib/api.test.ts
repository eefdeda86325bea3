import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import * as api from "./api";
import commands from "./backend-commands.json";
import backend from "./backend-errors.json";
import { BRIDGE_MISSING } from "./bridge";
import { matchById } from "./match";

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
});

const input = { url: "https://a.example" };
const pdfHtml = { html: "<p>x</p>" };

// Each command function with a call of it, the command it invokes and the arguments it sends.
const CALLS: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getCredentials", () => api.getCredentials(), "get_credentials", {}],
  [
    "setCredentials untrimmed",
    () => api.setCredentials(" id ", " tok "),
    "set_credentials",
    { accountId: " id ", apiToken: " tok " },
  ],
  ["clearCredentials", () => api.clearCredentials(), "clear_credentials", {}],
  ["openOutputDirectory", () => api.openOutputDirectory(), "open_output_directory", {}],
  ["getOutputDirectory", () => api.getOutputDirectory(), "get_output_directory", {}],
  ["listJobs", () => api.listJobs(), "list_jobs", {}],
  ["getJobDetail", () => api.getJobDetail("j1"), "get_job_detail", { jobId: "j1" }],
  ["deleteJobs", () => api.deleteJobs(["a", "b"], true), "delete_jobs", { ids: ["a", "b"], deleteFiles: true }],
  ["deleteJobs without flag", () => api.deleteJobs(["a"]), "delete_jobs", { ids: ["a"] }],
  [
    "startCrawl full",
    () => api.startCrawl({ url: "https://s.example", limit: 5 }, "mine", false, []),
    "start_crawl",
    { payload: { url: "https://s.example", limit: 5 }, label: "mine", wait: false, formats: [] },
  ],
  [
    "startCrawl bare",
    () => api.startCrawl({ url: "https://s.example" }),
    "start_crawl",
    { payload: { url: "https://s.example" } },
  ],
  [
    "batchCrawl",
    () => api.batchCrawl("/tmp/urls.txt", { url: "", limit: 3 }, true, ["html"]),
    "batch_crawl",
    { file: "/tmp/urls.txt", payload: { url: "", limit: 3 }, wait: true, formats: ["html"] },
  ],
  ["checkCrawlStatus", () => api.checkCrawlStatus("j"), "check_crawl_status", { jobId: "j" }],
  ["cancelCrawl", () => api.cancelCrawl("j"), "cancel_crawl", { jobId: "j" }],
  ["rerunCrawl", () => api.rerunCrawl("j"), "rerun_crawl", { jobId: "j" }],
  ["searchResults", () => api.searchResults("j", "Query"), "search_results", { jobId: "j", query: "Query" }],
  ["getStatistics", () => api.getStatistics("j"), "get_statistics", { jobId: "j" }],
  ["diffCrawls", () => api.diffCrawls("a", "b"), "diff_crawls", { jobA: "a", jobB: "b" }],
  [
    "runCrawler",
    () => api.runCrawler({ crawlerId: "amazon_search", params: { query: "x" }, outputFormat: "csv" }),
    "run_crawler",
    { input: { crawlerId: "amazon_search", params: { query: "x" }, outputFormat: "csv" } },
  ],
  ["fetchContent with label", () => api.fetchContent(input, "lbl"), "fetch_content", { input, label: "lbl" }],
  ["fetchContent without label", () => api.fetchContent(input), "fetch_content", { input }],
  ["fetchMarkdown", () => api.fetchMarkdown(input), "fetch_markdown", { input }],
  ["fetchLinks", () => api.fetchLinks(input), "fetch_links", { input }],
  [
    "scrapePage",
    () => api.scrapePage({ ...input, elements: [{ selector: "h1" }] }),
    "scrape_page",
    { input: { ...input, elements: [{ selector: "h1" }] } },
  ],
  ["extractJson", () => api.extractJson(input), "extract_json", { input }],
  ["takeSnapshot", () => api.takeSnapshot(input), "take_snapshot", { input }],
  ["takeScreenshot", () => api.takeScreenshot(input), "take_screenshot", { input }],
  ["generatePdf from html", () => api.generatePdf(pdfHtml), "generate_pdf", { input: pdfHtml }],
  ["batchContent", () => api.batchContent(["u1", "u1"], input), "batch_content", { urls: ["u1", "u1"], input }],
  ["batchMarkdown", () => api.batchMarkdown(["u"], input), "batch_markdown", { urls: ["u"], input }],
  ["batchLinks", () => api.batchLinks(["u"], input), "batch_links", { urls: ["u"], input }],
  [
    "batchScrape",
    () => api.batchScrape(["u"], { ...input, elements: [] }),
    "batch_scrape",
    { urls: ["u"], input: { ...input, elements: [] } },
  ],
  ["batchJson", () => api.batchJson(["u"], input), "batch_json", { urls: ["u"], input }],
  ["batchSnapshots", () => api.batchSnapshots(["u"], input), "batch_snapshots", { urls: ["u"], input }],
  ["batchScreenshots", () => api.batchScreenshots(["u"], input), "batch_screenshots", { urls: ["u"], input }],
  ["batchPdfs", () => api.batchPdfs(["u"], input), "batch_pdfs", { urls: ["u"], input }],
  ["listScreenshotHistory", () => api.listScreenshotHistory(), "list_screenshot_history", {}],
  ["listPdfHistory", () => api.listPdfHistory(), "list_pdf_history", {}],
  ["listCrawlerHistory", () => api.listCrawlerHistory(), "list_crawler_history", {}],
  ["listContentHistory", () => api.listContentHistory(), "list_content_history", {}],
  ["listMarkdownHistory", () => api.listMarkdownHistory(), "list_markdown_history", {}],
  ["listSnapshotHistory", () => api.listSnapshotHistory(), "list_snapshot_history", {}],
  ["listScrapeHistory", () => api.listScrapeHistory(), "list_scrape_history", {}],
  ["listJsonHistory", () => api.listJsonHistory(), "list_json_history", {}],
  ["listLinksHistory", () => api.listLinksHistory(), "list_links_history", {}],
];

// The commands the page never calls: validating credentials, and opening one output folder alone.
const NOT_CALLED = ["validate_credentials", "open_output_subdirectory"];

// Each function api.ts exports, called with a value in every place: the commands it invokes, with the keys
// it sends (none for the event listeners).
async function exportedCalls(): Promise<[string, { command: string; keys: string[] }[]][]> {
  const found: [string, { command: string; keys: string[] }[]][] = [];
  for (const [name, fn] of Object.entries(api)) {
    if (typeof fn !== "function") continue;
    const calls = installMockBridge().calls;
    await Promise.resolve((fn as (...args: unknown[]) => unknown)(..."abcdefgh")).catch(() => undefined);
    found.push([name, calls.map(({ command, args }) => ({ command, keys: Object.keys(args) }))]);
  }
  return found;
}

describe("command functions", () => {
  it.each(CALLS)("%s", async (_name, call, command, args) => {
    bridge.answers[command] = "answer";
    await expect(call()).resolves.toBe("answer");
    expect(bridge.calls).toEqual([{ command, args }]);
    // Left-out keys are absent, not present with undefined or null.
    expect(Object.keys(bridge.calls[0].args).sort()).toEqual(Object.keys(args).sort());
  });

  it("call the back end's commands with the keys they read, and every one the page uses (backend-commands.json, kept by a ctest)", async () => {
    const table: Record<string, { arguments: string[] }> = commands;
    const called = new Set<string>();
    for (const [name, calls] of await exportedCalls()) {
      for (const { command, keys } of calls) {
        expect(Object.keys(table), `${name} invokes`).toContain(command);
        for (const key of keys) expect(table[command].arguments, `${name}: ${key}`).toContain(key);
        called.add(command);
      }
    }
    expect(Object.keys(table).filter((command) => !called.has(command))).toEqual(NOT_CALLED);
  });

  it("lets the back end's error text through unchanged", async () => {
    bridge.answers.get_job_detail = new Error(backend.job_not_found);
    await expect(api.getJobDetail("j-42")).rejects.toBe(backend.job_not_found);
  });

  it("hands every answer frozen at every depth, whatever its size", async () => {
    bridge.answers.get_job_detail = { job_id: "j", payload: { formats: ["html"] } };
    const job = (await api.getJobDetail("j")) as unknown as { payload: { formats: string[] } };
    expect(Object.isFrozen(job) && Object.isFrozen(job.payload) && Object.isFrozen(job.payload.formats)).toBe(true);
    expect(() => job.payload.formats.push("json")).toThrow(TypeError);
  });

  it("null label is not sent", async () => {
    bridge.answers.fetch_content = "t";
    await api.fetchContent(input, null as unknown as string);
    expect(bridge.calls[0].args).toEqual({ input });
  });

  it("rejects clearly when the desktop layer is missing", async () => {
    delete window.__QUIVERMANTLE__;
    await expect(api.listJobs()).rejects.toThrow(BRIDGE_MISSING);
  });
});

describe("event listeners", () => {
  it("hand the payload alone and stop on unlisten", async () => {
    const got: unknown[] = [];
    const stop = await api.onCrawlStatus((p) => got.push(p));
    bridge.emit("crawl-status", { job_id: "j", status: "running" });
    bridge.emit("crawl-complete", { job_id: "j", status: "completed" });
    stop();
    bridge.emit("crawl-status", { job_id: "j", status: "late" });
    expect(got).toEqual([{ job_id: "j", status: "running" }]);
  });

  it.each<[string, (h: (p: unknown) => void) => Promise<() => void>]>([
    ["crawl-status", api.onCrawlStatus],
    ["crawl-complete", api.onCrawlComplete],
    ["batch-progress", api.onBatchProgress],
    ["content-complete", api.onContentComplete],
    ["markdown-complete", api.onMarkdownComplete],
    ["links-complete", api.onLinksComplete],
    ["scrape-complete", api.onScrapeComplete],
    ["json-complete", api.onJsonComplete],
    ["snapshot-complete", api.onSnapshotComplete],
    ["screenshot-complete", api.onScreenshotComplete],
    ["pdf-complete", api.onPdfComplete],
    ["crawler-progress", api.onCrawlerProgress],
    ["crawler-complete", api.onCrawlerComplete],
  ])("%s", async (event, on) => {
    const got: unknown[] = [];
    await on((p) => got.push(p));
    bridge.emit(event, { task_id: "t" });
    expect(got).toEqual([{ task_id: "t" }]);
  });
});

describe("matchById", () => {
  it("delivers events that came before the answer, then live ones, for that id only", async () => {
    bridge.answers.fetch_content = () => {
      // The task finishes before the command's answer reaches the page.
      bridge.emit("content-complete", { task_id: "other", filepath: "o.html" });
      bridge.emit("content-complete", { task_id: "t1", filepath: "a.html" });
      return "t1";
    };
    const matcher = await matchById({ complete: api.onContentComplete }, "task_id");
    const id = await api.fetchContent(input);
    const seen: unknown[] = [];
    matcher.follow(id, (e) => seen.push(e));
    expect(seen).toEqual([{ kind: "complete", payload: { task_id: "t1", filepath: "a.html" } }]);
    bridge.emit("content-complete", { task_id: "t1", error: "again" });
    bridge.emit("content-complete", { task_id: "other", error: "x" });
    expect(seen).toHaveLength(2);
    matcher.stop();
    expect(bridge.listenerCount("content-complete")).toBe(0);
    bridge.emit("content-complete", { task_id: "t1", error: "after stop" });
    expect(seen).toHaveLength(2);
  });

  it("keeps the order across several events", async () => {
    const matcher = await matchById({ status: api.onCrawlStatus, complete: api.onCrawlComplete }, "job_id");
    bridge.emit("crawl-status", { job_id: "j", status: "running" });
    bridge.emit("crawl-complete", { job_id: "j", status: "completed", page_count: 2 });
    const kinds: string[] = [];
    matcher.follow("j", (e) => kinds.push(`${String(e.kind)}:${e.payload.status}`));
    expect(kinds).toEqual(["status:running", "complete:completed"]);
    matcher.stop();
  });

  it("settles on the event that ends the work, and gives up when stopped", async () => {
    const matcher = await matchById({ status: api.onCrawlStatus, complete: api.onCrawlComplete }, "job_id");
    bridge.emit("crawl-status", { job_id: "j", status: "running" });
    const done = matcher.until("j", (e) => (e.kind === "complete" ? e.payload.status : undefined));
    bridge.emit("crawl-complete", { job_id: "other", status: "failed" });
    bridge.emit("crawl-complete", { job_id: "j", status: "completed" });
    await expect(done).resolves.toBe("completed");
    const abandoned = matcher.until("k", () => "never");
    matcher.stop();
    await expect(abandoned).rejects.toThrow("no longer followed");
  });

  it("stops what it registered when a registration fails", async () => {
    const failing = () => Promise.reject("refused");
    await expect(matchById({ ok: api.onCrawlStatus, bad: failing }, "job_id")).rejects.toBe("refused");
    expect(bridge.listenerCount("crawl-status")).toBe(0);
  });
});
