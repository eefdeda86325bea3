import { Button, Field, Textarea } from "@/components/ui";
import { PDF_PAGE_FORMATS } from "@/lib/options";
import type { PdfInput, PdfOptions } from "@/lib/types";
import { BoxField, OptionSelect, SliderField } from "@/pages/tasks/fields";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions } from "./common";

interface PdfValues {
  pdfSource: "url" | "html";
  html: string;
  pageFormat: string;
  scale: number;
  landscape: boolean;
  printBackground: boolean;
}

const SOURCES = [
  ["url", "From URL"],
  ["html", "From HTML"],
] as const;

// A single PDF is made from the URL or from HTML typed in; a batch always runs over the URL list, without
// page options. "pdfOptions" always holds the page format.
export const PDF_FIELDS: KindFields<PdfInput, PdfValues> = {
  defaults: { pdfSource: "url", html: "", pageFormat: "a4", scale: 1, landscape: false, printBackground: true },
  Main: ({ values: v, set, single, common }) => (
    <>
      {single ? (
        <div className="flex flex-wrap gap-2" role="group" aria-label="Source">
          {SOURCES.map(([source, text]) => (
            <Button
              key={source}
              type="button"
              size="sm"
              aria-pressed={v.pdfSource === source}
              variant={v.pdfSource === source ? "default" : "outline"}
              onClick={() => set("pdfSource")(source)}
            >
              {text}
            </Button>
          ))}
        </div>
      ) : null}
      {single && v.pdfSource === "html" ? (
        <Field id="html-content" label="HTML Content">
          <Textarea
            id="html-content"
            rows={8}
            placeholder="<html>...</html>"
            value={v.html}
            onChange={(e) => set("html")(e.target.value)}
          />
        </Field>
      ) : null}
      {common.viewport}
      <div className="grid grid-cols-1 gap-4 @xs:grid-cols-2">
        <Field id="page-format" label="Page Format">
          <OptionSelect id="page-format" value={v.pageFormat} options={PDF_PAGE_FORMATS} onChange={set("pageFormat")} />
        </Field>
        <SliderField
          id="scale"
          label={`Scale (${v.scale})`}
          min={0.1}
          max={2}
          step={0.1}
          value={v.scale}
          onChange={set("scale")}
        />
      </div>
      <div className="flex flex-wrap gap-x-6 gap-y-2">
        <BoxField id="landscape" label="Landscape" values={v} set={set} name="landscape" />
        <BoxField id="printbg" label="Print background" values={v} set={set} name="printBackground" />
      </div>
      {common.label}
    </>
  ),
  Advanced: ({ common }) => (
    <>
      {common.waitUntil}
      {common.userAgent}
    </>
  ),
  input(v, url, batch) {
    const viewport = { width: v.width, height: v.height };
    const pdfOptions: PdfOptions = { format: v.pageFormat };
    if (v.landscape) pdfOptions.landscape = true;
    if (v.printBackground) pdfOptions.printBackground = true;
    if (v.scale !== 1) pdfOptions.scale = v.scale;
    if (batch) return { url, viewport, pdfOptions };
    const source: PdfInput = v.pdfSource === "html" ? { html: v.html } : { url };
    return pageOptions(v, { ...source, viewport, pdfOptions });
  },
  ready: (v, batch) => batch || v.pdfSource === "url" || v.html !== "",
  usesUrl: (v) => v.pdfSource === "url",
};
