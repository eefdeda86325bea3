// The crawl request's options: the main card, and the Advanced Options of a single crawl. A batch crawl
// takes only the page limit, the output formats and waiting; the rest are a single crawl's.
import { CircleQuestionMark } from "lucide-react";
import { useId, useState } from "react";
import { Card, CardContent, Checkbox, Field, Input, Textarea } from "@/components/ui";
import { CRAWL_OUTPUT_FORMATS, CRAWL_SOURCES, REJECT_RESOURCE_TYPES } from "@/lib/options";
import { toggled, type CrawlValues } from "./crawl";
import { BoxField, OptionSelect, TextField } from "./fields";
import type { Setter } from "./pageTask";

export interface CrawlFieldsProps {
  values: CrawlValues;
  set: Setter<CrawlValues>;
}

// A help text behind a small button: shown while the button is pressed, and read with it.
function HelpTip({ label, text }: { label: string; text: string }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  return (
    <span className="relative inline-flex">
      <button
        type="button"
        className="cursor-pointer rounded-full text-muted-foreground hover:text-foreground"
        aria-label={label}
        aria-expanded={open}
        aria-describedby={id}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && open) {
            e.stopPropagation();
            setOpen(false);
          }
        }}
        onBlur={() => setOpen(false)}
      >
        <CircleQuestionMark className="h-4 w-4" />
      </button>
      <span
        id={id}
        role="tooltip"
        className={
          open
            ? "absolute top-6 left-0 z-10 w-64 max-w-[70vw] rounded-md border bg-card p-2 text-xs text-foreground shadow-md"
            : "sr-only"
        }
      >
        {text}
      </span>
    </span>
  );
}

// A named group of boxes, one an entry (its id "{idPrefix}-{entry}"); the checked entries in the order of
// checking.
function CheckList({
  label,
  idPrefix,
  entries,
  checked,
  onChange,
  className,
}: {
  label: string;
  idPrefix: string;
  entries: readonly string[];
  checked: readonly string[];
  onChange: (checked: string[]) => void;
  className: string;
}) {
  return (
    <Field label={label}>
      <div className={className}>
        {entries.map((entry) => (
          <Checkbox
            key={entry}
            id={`${idPrefix}-${entry}`}
            label={entry}
            checked={checked.includes(entry)}
            onChange={(e) => onChange(toggled(checked, entry, e.target.checked))}
          />
        ))}
      </div>
    </Field>
  );
}

// The AI extraction's prompt and schema, asked for while the json format is checked.
function JsonExtractionFields({ values: v, set }: CrawlFieldsProps) {
  return (
    <div className="flex flex-col gap-4 rounded-md border p-4">
      <Field
        id="crawl-prompt"
        label={
          <>
            AI Extraction Prompt <span className="text-red-500">*</span>
          </>
        }
        hint="Describe what data to extract from each page"
      >
        <Input
          id="crawl-prompt"
          placeholder="Extract product names, prices, and descriptions"
          value={v.prompt}
          onChange={(e) => set("prompt")(e.target.value)}
        />
      </Field>
      <Field
        id="crawl-schema"
        label="JSON Schema (optional)"
        hint="Optional JSON Schema to structure the extracted data"
      >
        <Textarea
          id="crawl-schema"
          rows={4}
          placeholder={'{"type": "object", "properties": { ... }}'}
          value={v.schema}
          onChange={(e) => set("schema")(e.target.value)}
        />
      </Field>
    </div>
  );
}

export function CrawlFields({ values: v, set, batchMode }: CrawlFieldsProps & { batchMode: boolean }) {
  const single = !batchMode;
  return (
    <Card>
      <CardContent className="flex flex-col gap-4 pt-6">
        <Field
          id="crawl-limit"
          label={`Page Limit${batchMode ? " (per URL)" : ""}`}
          hint="Maximum number of pages to crawl"
        >
          <Input
            id="crawl-limit"
            type="number"
            min={1}
            step={1}
            value={v.limit}
            onChange={(e) => set("limit")(Number(e.target.value))}
          />
        </Field>
        {single ? (
          <TextField
            id="crawl-label"
            label="Label (optional)"
            placeholder="my-crawl"
            value={v.label}
            onChange={set("label")}
          />
        ) : null}
        <CheckList
          label="Output Formats"
          idPrefix="fmt"
          entries={CRAWL_OUTPUT_FORMATS}
          checked={v.formats}
          onChange={set("formats")}
          className="flex flex-wrap gap-4"
        />
        {single && v.formats.includes("json") ? <JsonExtractionFields values={v} set={set} /> : null}
        <div className="flex flex-wrap items-center gap-x-6 gap-y-2">
          <div className="flex items-center gap-1">
            <BoxField id="wait" label="Wait for completion" values={v} set={set} name="wait" />
            {batchMode ? (
              <HelpTip
                label="About waiting for completion"
                text="When enabled, each URL is fully crawled before the next one starts. Disable for parallel submission."
              />
            ) : null}
          </div>
          {single ? <BoxField id="render" label="JavaScript rendering" values={v} set={set} name="render" /> : null}
        </div>
      </CardContent>
    </Card>
  );
}

// The Advanced Options card's fields.
export function CrawlAdvancedFields({ values: v, set }: CrawlFieldsProps) {
  return (
    <>
      <div className="grid grid-cols-1 gap-4 @xs:grid-cols-2">
        <Field id="crawl-depth" label="Depth">
          <Input
            id="crawl-depth"
            type="number"
            min={0}
            step={1}
            placeholder="Unlimited"
            value={v.depth}
            onChange={(e) => set("depth")(e.target.value)}
          />
        </Field>
        <Field id="crawl-source" label="Source">
          <OptionSelect id="crawl-source" value={v.source} options={CRAWL_SOURCES} onChange={set("source")} />
        </Field>
      </div>
      <div className="flex flex-wrap gap-x-6 gap-y-2">
        <BoxField id="external" label="Include external links" values={v} set={set} name="includeExternalLinks" />
        <BoxField id="subdomains" label="Include subdomains" values={v} set={set} name="includeSubdomains" />
      </div>
      <CheckList
        label="Reject Resource Types"
        idPrefix="res"
        entries={REJECT_RESOURCE_TYPES}
        checked={v.rejectResourceTypes}
        onChange={set("rejectResourceTypes")}
        className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-2"
      />
      <TextField
        id="include-patterns"
        label="Include Patterns (comma-separated regex)"
        placeholder="/blog/.*"
        value={v.includePatterns}
        onChange={set("includePatterns")}
      />
      <TextField
        id="exclude-patterns"
        label="Exclude Patterns (comma-separated regex)"
        placeholder="/admin/.*"
        value={v.excludePatterns}
        onChange={set("excludePatterns")}
      />
      <TextField
        id="crawl-wait-selector"
        label="Wait for Selector"
        placeholder="#content"
        value={v.waitForSelector}
        onChange={set("waitForSelector")}
      />
    </>
  );
}
