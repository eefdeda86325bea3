import { beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import * as api from "./api";
import commands from "./backend-commands.json";
import backend from "./backend-errors.json";
import pageKinds from "./backend-page-kinds.json";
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
  ["listCrawlerHistory", () => api.listCrawlerHistory(), "list_crawler_history", {}],
  // Each page kind's calls (backend-page-kinds.json, kept by a ctest).
  ...Object.entries(pageKinds).flatMap(
    ([kind, names]): [string, () => Promise<unknown>, string, Record<string, unknown>][] => {
      const calls = api.PAGE_KIND_CALLS[kind as api.PageKind];
      return [
        [`${kind} single with label`, () => calls.single(input, "lbl"), names.single, { input, label: "lbl" }],
        [`${kind} single without label`, () => calls.single(input), names.single, { input }],
        [`${kind} batch`, () => calls.batch(["u1", "u1"], input), names.batch, { urls: ["u1", "u1"], input }],
        [`${kind} history`, () => calls.history(), names.history, {}],
      ];
    },
  ),
  ["generatePdf from html", () => api.PAGE_KIND_CALLS.pdf.single(pdfHtml), "generate_pdf", { input: pdfHtml }],
];

// The commands the page never calls: validating credentials, and opening one output folder alone.
const NOT_CALLED = ["validate_credentials", "open_output_subdirectory"];

// Each function api.ts exports, alone or in a table of them, called with a value in every place: the
// commands it invokes, with the keys it sends (none for the event listeners).
function exportedFunctions(exports: object, prefix = ""): [string, unknown][] {
  return Object.entries(exports).flatMap(([name, value]: [string, unknown]): [string, unknown][] =>
    typeof value === "object" && value !== null
      ? exportedFunctions(value, `${prefix}${name}.`)
      : [[`${prefix}${name}`, value]],
  );
}

async function exportedCalls(): Promise<[string, { command: string; keys: string[] }[]][]> {
  const found: [string, { command: string; keys: string[] }[]][] = [];
  for (const [name, fn] of exportedFunctions(api)) {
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
    await api.PAGE_KIND_CALLS.content.single(input, null as unknown as string);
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
    ["crawler-progress", api.onCrawlerProgress],
    ["crawler-complete", api.onCrawlerComplete],
    ...Object.entries(pageKinds).map(([kind, names]): [string, (h: (p: unknown) => void) => Promise<() => void>] => [
      names.event,
      api.PAGE_KIND_CALLS[kind as api.PageKind].onComplete,
    ]),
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
    const matcher = await matchById({ complete: api.PAGE_KIND_CALLS.content.onComplete }, "task_id");
    const id = await api.PAGE_KIND_CALLS.content.single(input);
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
