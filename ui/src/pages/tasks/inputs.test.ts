import { describe, expect, it } from "vitest";
import type { PageKind } from "@/lib/api";
import pageInputs from "@/lib/backend-page-inputs.json";
import pageKinds from "@/lib/backend-page-kinds.json";
import { unread } from "@/test/keyTree";
import { JSON_FIELDS } from "./kindFields/json";
import { LINKS_FIELDS } from "./kindFields/links";
import { PDF_FIELDS } from "./kindFields/pdf";
import { PLAIN_FIELDS } from "./kindFields/plain";
import { SCRAPE_FIELDS } from "./kindFields/scrape";
import { SCREENSHOT_FIELDS } from "./kindFields/screenshot";
import { SNAPSHOT_FIELDS } from "./kindFields/snapshot";
import { PAGE_TASKS } from "./pageKinds";
import { COMMON_DEFAULTS, fileName, parseUrlList, type KindFields } from "./pageTask";
import { INVALID_SCHEMA } from "./schema";

type Kind = PageKind;
// Each of the back end's kinds (backend-page-kinds.json, kept by a ctest) with its fields.
const FIELDS: Record<Kind, Pick<KindFields<unknown, object>, "defaults" | "input">> = {
  screenshot: SCREENSHOT_FIELDS,
  pdf: PDF_FIELDS,
  content: PLAIN_FIELDS,
  markdown: PLAIN_FIELDS,
  snapshot: SNAPSHOT_FIELDS,
  scrape: SCRAPE_FIELDS,
  json: JSON_FIELDS,
  links: LINKS_FIELDS,
};

// The command each kind's record is sent with (its batch sends a list of the same records).
const command = (kind: Kind) => pageKinds[kind].single as keyof typeof pageInputs;

const U = "https://a.example";
const vp = { width: 1280, height: 720 };
// A kind's record from its defaults and the shared ones, with some values changed.
const build = (kind: Kind, change: Record<string, unknown>, batch = false) => {
  const fields = FIELDS[kind];
  return fields.input({ ...COMMON_DEFAULTS, ...fields.defaults, ...change } as never, U, batch);
};

describe("page task input records", () => {
  it("come from a form for each kind the back end offers, and for no other kind", () => {
    const offered = Object.keys(pageKinds);
    const formed = PAGE_TASKS.map((task) => task.id);
    expect(
      offered.filter((kind) => !formed.includes(kind)),
      "kinds without a form",
    ).toEqual([]);
    expect(
      formed.filter((kind) => !offered.includes(kind)),
      "forms of no back-end kind",
    ).toEqual([]);
  });

  it.each<[string, Kind, Record<string, unknown>, boolean, unknown]>([
    [
      "screenshot defaults keep an empty options object",
      "screenshot",
      {},
      false,
      { url: U, viewport: vp, screenshotOptions: {} },
    ],
    [
      "png drops a moved quality",
      "screenshot",
      { quality: 10 },
      false,
      { url: U, viewport: vp, screenshotOptions: {} },
    ],
    [
      "jpeg at quality 0 sends 0",
      "screenshot",
      { format: "jpeg", quality: 0, fullPage: true },
      false,
      { url: U, viewport: vp, screenshotOptions: { fullPage: true, format: "jpeg", quality: 0 } },
    ],
    [
      "single screenshot with every option",
      "screenshot",
      { omitBackground: true, selector: "#m", waitForSelector: ".x", waitUntil: "networkidle0", userAgent: " ua " },
      false,
      {
        url: U,
        viewport: vp,
        screenshotOptions: { omitBackground: true },
        selector: "#m",
        waitForSelector: { selector: ".x" },
        gotoOptions: { waitUntil: "networkidle0" },
        userAgent: " ua ",
      },
    ],
    [
      "batch screenshot drops the single-only keys",
      "screenshot",
      { omitBackground: true, selector: "#m", waitUntil: "networkidle0", userAgent: "ua", fullPage: true },
      true,
      { url: U, viewport: vp, screenshotOptions: { fullPage: true } },
    ],
    ["pdf defaults", "pdf", {}, false, { url: U, viewport: vp, pdfOptions: { format: "a4", printBackground: true } }],
    [
      "pdf from HTML, landscape, no print background, scale",
      "pdf",
      { pdfSource: "html", html: "<p>", landscape: true, printBackground: false, scale: 0.5 },
      false,
      { html: "<p>", viewport: vp, pdfOptions: { format: "a4", landscape: true, scale: 0.5 } },
    ],
    [
      "batch pdf always runs over URLs, without page options",
      "pdf",
      { pdfSource: "html", html: "<p>", waitUntil: "networkidle2", userAgent: "ua" },
      true,
      { url: U, viewport: vp, pdfOptions: { format: "a4", printBackground: true } },
    ],
    [
      "batch content keeps the hidden page options",
      "content",
      { waitUntil: "networkidle0", userAgent: "ua" },
      true,
      { url: U, viewport: vp, gotoOptions: { waitUntil: "networkidle0" }, userAgent: "ua" },
    ],
    [
      "batch snapshot drops them",
      "snapshot",
      { waitUntil: "networkidle0", userAgent: "ua", format: "webp", omitBackground: true },
      true,
      { url: U, viewport: vp, screenshotOptions: { format: "webp", quality: 80 } },
    ],
    [
      "scrape sends one element with the whole selector list",
      "scrape",
      { scrapeSelector: "h1, .a" },
      false,
      { url: U, elements: [{ selector: "h1, .a" }], viewport: vp },
    ],
    ["json without prompt or schema", "json", { schema: "  " }, false, { url: U, viewport: vp }],
    [
      "json with a bare number as schema",
      "json",
      { schema: "42" },
      false,
      { url: U, responseFormat: { formatType: "json_schema", schema: 42 }, viewport: vp },
    ],
    [
      "links boxes",
      "links",
      { visibleLinksOnly: true, excludeExternalLinks: true },
      false,
      { url: U, visibleLinksOnly: true, excludeExternalLinks: true, viewport: vp },
    ],
  ])("%s", (_name, kind, change, batch, expected) => {
    const input = build(kind, change, batch);
    expect(input).toEqual(expected);
    // Key order is part of the record.
    expect(JSON.stringify(input)).toBe(JSON.stringify(expected));
    // backend-page-inputs.json, kept by a ctest: every key sent is one the back end reads.
    expect(unread(input, pageInputs[command(kind)])).toEqual([]);
  });

  it("refuses a JSON schema that does not parse, in either mode", () => {
    for (const batch of [false, true]) {
      expect(() => build("json", { prompt: "p", schema: "{" }, batch)).toThrow(INVALID_SCHEMA);
    }
  });
});

describe("URL list", () => {
  it("splits lines, drops empty ones, keeps repeats and normalises", () => {
    expect(parseUrlList(" a.example \r\n\r\nhttp://b.example\r\na.example\r\n")).toEqual([
      "https://a.example",
      "http://b.example",
      "https://a.example",
    ]);
    expect(parseUrlList("  \n\t\n")).toEqual([]);
  });

  it.each([
    ["output\\screenshots\\a.png", "a.png"],
    ["output/pdfs/b.pdf", "b.pdf"],
    ["mixed/dir\\c.html", "c.html"],
  ])("file name of %s", (path, name) => expect(fileName(path)).toBe(name));
});
