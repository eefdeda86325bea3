import { describe, expect, it } from "vitest";
import { normalizeUrl, normalizeUrls, urlListRefusal, urlRefusal } from "./url";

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

describe("urlRefusal", () => {
  it.each<[string, string | null]>([
    ["a.example", null],
    ["  HTTP://A.example/x?y=1 ", null],
    ["localhost:8080/path", null],
    ["a.example/some page", null],
    ["not a url ::", "Not a web address: not a url ::"],
    ["https://", "Not a web address: https://"],
    ["   ", "Enter a web address."],
    ["ftp://files.example", "Only http and https addresses can be used: ftp://files.example"],
    ["javascript:alert(1)", "Only http and https addresses can be used: javascript:alert(1)"],
    ["file:///etc/passwd", "Only http and https addresses can be used: file:///etc/passwd"],
  ])("%j", (text, refusal) => {
    expect(urlRefusal(text)).toBe(refusal);
  });

  it("names the first URL of a list that cannot be sent", () => {
    expect(urlListRefusal(["a.example", "b.example"])).toBeNull();
    expect(urlListRefusal(["a.example", "mailto:x@y.example", "c d"])).toBe(
      "URL 2 of the list: Only http and https addresses can be used: mailto:x@y.example",
    );
    expect(urlListRefusal(["c d"])).toBe("Not a web address: c d");
  });
});
