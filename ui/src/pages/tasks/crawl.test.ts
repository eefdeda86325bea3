import { describe, expect, it } from "vitest";
import crawlKeys from "@/lib/backend-crawl-payload.json";
import { unread } from "@/test/keyTree";
import {
  batchDone,
  batchPercent,
  buildBatchPayload,
  buildCrawlPayload,
  DEFAULT_CRAWL_VALUES,
  toggled,
  type CrawlValues,
} from "./crawl";
import { INVALID_SCHEMA } from "./schema";

const payload = (change: Partial<CrawlValues>, url = "a.example") =>
  buildCrawlPayload(url, { ...DEFAULT_CRAWL_VALUES, ...change });
const DEFAULT_REJECT = ["image", "media", "font", "stylesheet"];

describe("crawl payload", () => {
  it("defaults", () => {
    expect(JSON.stringify(payload({}))).toBe(
      JSON.stringify({
        url: "https://a.example",
        limit: 100,
        formats: ["html", "markdown"],
        rejectResourceTypes: DEFAULT_REJECT,
      }),
    );
  });

  it("sends every advanced option in order", () => {
    const p = payload({
      depth: "0",
      source: "links",
      render: false,
      includeExternalLinks: true,
      includeSubdomains: true,
      includePatterns: "a, b,,c",
      excludePatterns: "/x",
      waitForSelector: "#c",
      formats: ["json"],
      rejectResourceTypes: [],
      prompt: "  get it ",
      schema: '{"type":"object"}',
    });
    expect(JSON.stringify(p)).toBe(
      JSON.stringify({
        url: "https://a.example",
        limit: 100,
        formats: ["json"],
        depth: 0,
        source: "links",
        render: false,
        includeExternalLinks: true,
        includeSubdomains: true,
        includePatterns: ["a", "b", "", "c"],
        excludePatterns: ["/x"],
        waitForSelector: { selector: "#c" },
        jsonOptions: { prompt: "get it", schema: { type: "object" } },
      }),
    );
  });

  it("leaves out empty lists and blank text, keeps a URL of blanks as empty", () => {
    const p = payload({ formats: [], rejectResourceTypes: [] }, "   ");
    expect(p).toEqual({ url: "", limit: 100 });
  });

  it("refuses a schema that is not JSON, only while json is checked", () => {
    expect(() => payload({ formats: ["json"], prompt: "p", schema: "{" })).toThrow(INVALID_SCHEMA);
    expect(payload({ schema: "{" }).jsonOptions).toBeUndefined();
  });

  it("batch payload carries only the limit and the default reject types", () => {
    const v = { ...DEFAULT_CRAWL_VALUES, formats: ["json"], depth: "3", limit: 7, rejectResourceTypes: ["script"] };
    expect(buildBatchPayload(v)).toEqual({ url: "", limit: 7, rejectResourceTypes: DEFAULT_REJECT });
  });
});

// Every value of the form changed from its default, so that each option it offers is sent: a box turned
// over, a number raised, a text "1" (a number, a pattern, a selector, JSON), a list of "json" alone (the
// format that asks for the extraction's options).
function everyOptionChanged(): CrawlValues {
  const changed = Object.entries(DEFAULT_CRAWL_VALUES).map(([key, value]: [string, unknown]) => {
    if (typeof value === "boolean") return [key, !value];
    if (typeof value === "number") return [key, value + 1];
    if (typeof value === "string") return [key, "1"];
    return [key, ["json"]];
  });
  return Object.fromEntries(changed) as CrawlValues;
}

// The keys of the crawl request that the form leaves to the service.
const NOT_OFFERED = ["maxAge", "modifiedSince"];

describe("crawl options against the back end's crawl request (backend-crawl-payload.json, kept by a ctest)", () => {
  it("sends no key that the back end does not read, from either form", () => {
    const values = everyOptionChanged();
    expect(unread(buildCrawlPayload("a.example", values), crawlKeys)).toEqual([]);
    expect(unread(buildBatchPayload(values), crawlKeys)).toEqual([]);
  });

  it("offers every option the back end reads but those it leaves to the service", () => {
    const sent = buildCrawlPayload("a.example", everyOptionChanged());
    expect(Object.keys(crawlKeys).filter((key) => !(key in sent))).toEqual(NOT_OFFERED);
  });
});

describe("checked lists and batch percentage", () => {
  it("keeps checking order", () => {
    let list = toggled(["html", "markdown"], "html", false);
    list = toggled(list, "json", true);
    list = toggled(list, "html", true);
    expect(list).toEqual(["markdown", "json", "html"]);
  });

  it.each([
    [{ type: "crawl_start", index: 1, total: 3 }, 33],
    [{ type: "crawl_start", index: 2, total: 3 }, 67],
    [{ type: "crawl_submitted", index: 1, total: 8 }, 13],
    [{ type: "crawl_start", index: 1, total: 0 }, undefined],
    [{ type: "crawl_waiting", job_id: "j" }, undefined],
  ] as const)("%o gives %s", (event, percent) => expect(batchPercent(event as never)).toBe(percent));
});

describe("batch done count", () => {
  const start = (index: number) => ({ type: "crawl_start", index, total: 3, url: `https://u${index}.example` });
  const submitted = (index: number) => ({ ...start(index), type: "crawl_submitted", job_id: `j${index}` });
  it.each<[string, object[], { done: number; total: number } | undefined]>([
    ["nothing known yet", [], undefined],
    ["urls found", [{ type: "urls_found", count: 3 }], { done: 0, total: 3 }],
    [
      "without waiting: failed and submitted URLs are done",
      [
        { type: "urls_found", count: 3 },
        start(1),
        submitted(1),
        start(2),
        { ...start(2), type: "crawl_failed", error: "x" },
        start(3),
      ],
      { done: 2, total: 3 },
    ],
    [
      "waiting: a submitted crawl counts once it has ended or completed",
      [
        { type: "urls_found", count: 3 },
        start(1),
        submitted(1),
        { type: "crawl_waiting", job_id: "j1" },
        { type: "crawl_complete", job_id: "j1", page_count: 2 },
        start(2),
        submitted(2),
        { type: "crawl_waiting", job_id: "j2" },
      ],
      { done: 1, total: 3 },
    ],
    [
      "waiting: an ended crawl is done too, and the batch's end completes the count",
      [
        { type: "urls_found", count: 3 },
        start(1),
        submitted(1),
        { type: "crawl_waiting", job_id: "j1" },
        { type: "crawl_ended", job_id: "j1", status: "errored" },
        { type: "batch_done", started: 1, total: 3 },
      ],
      { done: 3, total: 3 },
    ],
    ["an empty list", [{ type: "no_urls" }], { done: 0, total: 0 }],
  ])("%s", (_name, events, expected) => expect(batchDone(events as never)).toEqual(expected));
});
