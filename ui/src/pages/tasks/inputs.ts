// The input records the page task forms send. Keys that are empty, unchecked or at their default are left
// out; texts go out as typed, only the URL is normalised.
import { normalizeUrls } from "../../lib/url";

export type PageTaskKind = "screenshot" | "pdf" | "content" | "markdown" | "snapshot" | "scrape" | "json" | "links";

export interface PageTaskValues {
  width: number;
  height: number;
  format: string;
  quality: number;
  waitUntil: string;
  fullPage: boolean;
  omitBackground: boolean;
  label: string;
  selector: string;
  waitForSelector: string;
  userAgent: string;
  pdfSource: "url" | "html";
  html: string;
  pageFormat: string;
  scale: number;
  landscape: boolean;
  printBackground: boolean;
  scrapeSelector: string;
  prompt: string;
  schema: string;
  visibleLinksOnly: boolean;
  excludeExternalLinks: boolean;
}

export const DEFAULT_VALUES: PageTaskValues = {
  width: 1280,
  height: 720,
  format: "png",
  quality: 80,
  waitUntil: "load",
  fullPage: false,
  omitBackground: false,
  label: "",
  selector: "",
  waitForSelector: "",
  userAgent: "",
  pdfSource: "url",
  html: "",
  pageFormat: "a4",
  scale: 1,
  landscape: false,
  printBackground: true,
  scrapeSelector: "",
  prompt: "",
  schema: "",
  visibleLinksOnly: false,
  excludeExternalLinks: false,
};

type Obj = Record<string, unknown>;

// Splits the URL list at line feeds, trims each line and drops empty ones; repeats stay.
export function parseUrlList(text: string): string[] {
  return normalizeUrls(
    text
      .split("\n")
      .map((line) => line.trim())
      .filter((line) => line !== ""),
  );
}

function imageOptions(v: PageTaskValues, withOmit: boolean): Obj {
  const out: Obj = {};
  if (v.fullPage) out.fullPage = true;
  if (v.format !== "png") {
    out.format = v.format;
    out.quality = v.quality;
  }
  if (withOmit && v.omitBackground) out.omitBackground = true;
  return out;
}

function pageOptions(v: PageTaskValues, out: Obj): Obj {
  if (v.waitUntil !== "load") out.gotoOptions = { waitUntil: v.waitUntil };
  if (v.userAgent) out.userAgent = v.userAgent;
  return out;
}

function parsedSchema(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.trim() === "") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// `url` is the URL to put into the record: the normalised single URL, or the first URL of a batch list.
export function buildInput(kind: PageTaskKind, v: PageTaskValues, url: string, batch: boolean): Obj {
  const viewport = { width: v.width, height: v.height };
  switch (kind) {
    case "screenshot": {
      const out: Obj = { url, viewport, screenshotOptions: imageOptions(v, !batch) };
      if (batch) return out;
      if (v.selector) out.selector = v.selector;
      if (v.waitForSelector) out.waitForSelector = { selector: v.waitForSelector };
      return pageOptions(v, out);
    }
    case "pdf": {
      const pdfOptions: Obj = { format: v.pageFormat };
      if (v.landscape) pdfOptions.landscape = true;
      if (v.printBackground) pdfOptions.printBackground = true;
      if (v.scale !== 1) pdfOptions.scale = v.scale;
      if (batch) return { url, viewport, pdfOptions };
      const source: Obj = v.pdfSource === "html" ? { html: v.html } : { url };
      return pageOptions(v, { ...source, viewport, pdfOptions });
    }
    case "content":
    case "markdown":
      return pageOptions(v, { url, viewport });
    case "snapshot": {
      const out: Obj = { url, viewport, screenshotOptions: imageOptions(v, false) };
      return batch ? out : pageOptions(v, out);
    }
    case "scrape":
      return pageOptions(v, { url, elements: [{ selector: v.scrapeSelector }], viewport });
    case "json": {
      const out: Obj = { url };
      if (v.prompt) out.prompt = v.prompt;
      const schema = parsedSchema(v.schema);
      if (schema.ok) out.responseFormat = { formatType: "json_schema", schema: schema.value };
      out.viewport = viewport;
      return pageOptions(v, out);
    }
    case "links": {
      const out: Obj = { url };
      if (v.visibleLinksOnly) out.visibleLinksOnly = true;
      if (v.excludeExternalLinks) out.excludeExternalLinks = true;
      out.viewport = viewport;
      return pageOptions(v, out);
    }
  }
}

// The file name shown for a saved path: the text after the last slash of either kind.
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}
