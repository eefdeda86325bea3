import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../lib/types";
import { job } from "../../test/fixtures";
import { filterHistory, mergeHistory } from "./history";

const entry = (url: string, timestamp: string, filepath: string | null = `out/${url}`): HistoryEntry => ({
  entry_type: "x",
  url,
  filepath,
  timestamp,
});
const none = (type: "screenshot") => ({ type, entries: undefined });

describe("merged history", () => {
  it("orders newest first, jobs before logs on equal stamps, logs in list order, empty stamps last", () => {
    const rows = mergeHistory(
      [job("j1"), job("j2", { started_at: "2026-01-01 09:00:00" })],
      [
        none("screenshot"),
        { type: "pdf", entries: [entry("pdf-later", "2026-01-01 10:00:05"), entry("pdf-same", "2026-01-01 10:00:00")] },
        { type: "content", entries: [entry("content", "2026-01-01 11:00:00"), entry("no-stamp", "", null)] },
        { type: "links", entries: [entry("links", "2026-01-01 11:00:00")] },
      ],
    );
    expect(rows.map((r) => r.url)).toEqual([
      "content",
      "links",
      "pdf-later",
      "https://j1.example/",
      "pdf-same",
      "https://j2.example/",
      "no-stamp",
    ]);
    const noStamp = rows.at(-1)!;
    expect(noStamp).toEqual({
      type: "content",
      url: "no-stamp",
      timestamp: "",
      status: "completed",
      id: "no-stamp",
      filepath: null,
    });
    expect(rows[3]).toMatchObject({ type: "crawl", id: "j1", status: "pending", filepath: null });
  });

  it("filters by type, then by a lower-cased URL text", () => {
    const rows = mergeHistory(
      [job("Shop")],
      [
        { type: "pdf", entries: [entry("https://shop.example/a", "1"), entry("https://other.example", "2")] },
        { type: "crawler", entries: [entry("Wireless SHOP earbuds", "3")] },
      ],
    );
    expect(filterHistory(rows, "all", "SHOP").map((r) => r.type)).toEqual(["crawler", "crawl", "pdf"]);
    expect(filterHistory(rows, "pdf", "SHOP").map((r) => r.url)).toEqual(["https://shop.example/a"]);
    expect(filterHistory(rows, "crawler", "")).toHaveLength(1);
  });
});
