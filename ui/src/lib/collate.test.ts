import { describe, expect, it } from "vitest";
import { collate } from "./collate";

const collator = new Intl.Collator();

describe("collate", () => {
  it("orders texts as the collator does", () => {
    const texts = [
      "",
      "2025-01-06 08:00:00",
      "2025-01-06 08:00:01",
      "2025-01-06 18:00:00",
      "2025-1-6 8:00:00",
      "2025-01-06T08:00:00Z",
      "2024-12-31 23:59:59",
      "2025-01-06",
      "a1",
      "a2",
      "A1",
      "a10",
      "a9",
      "b-1",
      "b_2",
      "b 3",
      "b:0",
      "é1",
      "é2",
      "e1",
      "x\u00001",
      "x\u00002",
      "١٢",
      "completed",
      "cancelled_by_user",
      "Completed",
      "9",
      "10",
    ];
    for (const a of texts) {
      for (const b of texts)
        expect([a, b, Math.sign(collate(a, b))]).toEqual([a, b, Math.sign(collator.compare(a, b))]);
    }
  });

  it("orders time stamps of one form by time", () => {
    const stamps = Array.from({ length: 500 }, (_, i) => {
      const d = new Date(Date.UTC(2020, 0, 1) + ((i * 7919) % 500) * 3_600_999);
      return d.toISOString().replace("T", " ").slice(0, 19);
    });
    const byCollate = [...stamps].sort(collate);
    expect(byCollate).toEqual([...stamps].sort((a, b) => collator.compare(a, b)));
    expect(byCollate).toEqual([...stamps].sort());
  });
});
