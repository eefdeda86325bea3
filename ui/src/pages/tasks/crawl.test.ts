import { describe, expect, it } from "vitest";
import { batchPercent, buildBatchPayload, buildCrawlPayload, DEFAULT_CRAWL_VALUES, INVALID_SCHEMA, toggled, type CrawlValues } from "./crawl";

const payload = (change: Partial<CrawlValues>, url = "a.example") => buildCrawlPayload(url, { ...DEFAULT_CRAWL_VALUES, ...change });
const DEFAULT_REJECT = ["image", "media", "font", "stylesheet"];

describe("crawl payload", () => {
  it("defaults", () => {
    expect(JSON.stringify(payload({}))).toBe(
      JSON.stringify({ url: "https://a.example", limit: 100, formats: ["html", "markdown"], rejectResourceTypes: DEFAULT_REJECT }),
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
