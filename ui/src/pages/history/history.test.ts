import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "@/lib/types";
import { job } from "@/test/fixtures";
import { filterHistory, mergeHistory, newestFirst } from "./history";

const entry = (url: string, timestamp: string, filepath: string | null = `out/${url}`): HistoryEntry => ({
  entry_type: "x",
  url,
  filepath,
  timestamp,
});
const none = (type: "screenshot") => ({ type, entries: undefined });

describe("merged history", () => {
  it("orders newest first, jobs before logs on equal stamps, logs in list order, empty stamps last", () => {
    // The markdown log is oldest first, as the program appends; the others are not.
    const rows = mergeHistory(
      [job("j1"), job("j2", { started_at: "2026-01-01 09:00:00" })],
      [
        none("screenshot"),
        { type: "pdf", entries: [entry("pdf-later", "2026-01-01 10:00:05"), entry("pdf-same", "2026-01-01 10:00:00")] },
        { type: "content", entries: [entry("content", "2026-01-01 11:00:00"), entry("no-stamp", "", null)] },
        {
          type: "markdown",
          entries: [
            entry("md-none", ""),
            entry("md-a", "2026-01-01 08:00:00"),
            entry("md-b", "2026-01-01 08:00:00"),
            entry("md-late", "2026-01-01 12:00:00"),
          ],
        },
        { type: "links", entries: [entry("links", "2026-01-01 11:00:00")] },
      ],
    );
    expect(rows.map((r) => r.url)).toEqual([
      "md-late",
      "content",
      "links",
      "pdf-later",
      "https://j1.example/",
      "pdf-same",
      "https://j2.example/",
      "md-a",
      "md-b",
      "no-stamp",
      "md-none",
    ]);
    const noStamp = rows.at(-2)!;
    expect(noStamp).toEqual({
      type: "content",
      url: "no-stamp",
      timestamp: "",
      status: "completed",
      id: "no-stamp",
      filepath: null,
    });
    expect(rows[4]).toMatchObject({ type: "crawl", id: "j1", status: "pending", filepath: null });
  });

  it("gives the order of a plain stable sort for sources in any order, with many equal stamps", () => {
    let seed = 7;
    const next = (n: number) => (seed = (seed * 48271) % 2147483647) % n;
    // Mostly the program's own form; some empty, some in other forms that only the collator orders.
    const others = ["2026-01-01T10:01:00", "2026-1-1 10:02", "2026-01-01 10:01:00.5", "yesterday", "２０２６"];
    const stamp = () =>
      next(8) === 0 ? "" : next(10) === 0 ? others[next(others.length)] : `2026-01-01 10:0${next(4)}:00`;
    const sources = Array.from({ length: 7 }, (_, s) => {
      const entries = Array.from({ length: 40 }, (_, i) => entry(`s${s}-${i}`, stamp()));
      // Sources oldest first, as appended, newest first, and in no order.
      if (s % 3 === 0) entries.sort((a, b) => newestFirst(b.timestamp, a.timestamp));
      if (s % 3 === 1) entries.sort((a, b) => newestFirst(a.timestamp, b.timestamp));
      return { type: "content" as const, entries };
    });
    const all = sources.flatMap((s) => s.entries);
    const expected = all
      .map((e, index) => ({ e, index }))
      .sort((a, b) => newestFirst(a.e.timestamp, b.e.timestamp) || a.index - b.index)
      .map(({ e }) => e.url);
    expect(mergeHistory(undefined, sources).map((r) => r.url)).toEqual(expected);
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
