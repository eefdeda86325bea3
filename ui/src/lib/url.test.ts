import { describe, expect, it } from "vitest";
import { normalizeUrl, normalizeUrls } from "./url";

describe("normalizeUrl", () => {
  it.each([
    ["  example.com  ", "https://example.com"],
    ["HTTPS://Example.com/a", "HTTPS://Example.com/a"],
    ["Http://x.org", "Http://x.org"],
    ["http://x.org", "http://x.org"],
    ["   ", ""],
    ["", ""],
    ["ftp://files.example", "https://ftp://files.example"],
    ["httpsfoo.com", "https://httpsfoo.com"],
    ["\texample.org/path?q=1\n", "https://example.org/path?q=1"],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeUrl(input)).toBe(expected);
  });
});

describe("normalizeUrls", () => {
  it("keeps order, count and duplicates", () => {
    expect(normalizeUrls([])).toEqual([]);
    expect(normalizeUrls(["a.com", "http://b.com", "a.com"])).toEqual([
      "https://a.com",
      "http://b.com",
      "https://a.com",
    ]);
  });
});
