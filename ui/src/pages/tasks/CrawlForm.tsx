import { CircleQuestionMark, LoaderCircle } from "lucide-react";
import { useId, useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router";
import {
  Button,
  Card,
  CardContent,
  Checkbox,
  ErrorLine,
  ErrorText,
  Field,
  Input,
  LiveMessage,
  LoadingBar,
  ResultCard,
  Reveal,
  StatusBadge,
  Textarea,
} from "@/components/ui";
import { CRAWL_OUTPUT_FORMATS, CRAWL_SOURCES, REJECT_RESOURCE_TYPES, statusText } from "@/lib/options";
import { clearRun, newerRun, useRun } from "@/lib/runs";
import type { BatchProgressEvent, CrawlCompleteEvent } from "@/lib/types";
import { urlRefusal } from "@/lib/url";
import {
  batchDone,
  batchEventLabel,
  batchPercent,
  DEFAULT_CRAWL_VALUES,
  rateLimitText,
  toggled,
  type CrawlValues,
  type TrackedEvent,
} from "./crawl";
import { BatchEventList } from "./BatchEventList";
import { AdvancedSection, OptionSelect, TASK_FORM_ID, TextField } from "./fields";
import {
  CRAWL_BATCH,
  CRAWL_SINGLE,
  startBatchCrawl,
  startSingleCrawl,
  type CrawlOutcome,
  type CrawlProgress,
} from "./queries";

// An outcome in the error colour.
function FailureCard({ children }: { children: ReactNode }) {
  return (
    <Reveal>
      <Card className="border-red-500/50">
        <CardContent className="flex flex-col gap-1 pt-6 text-sm text-red-500">{children}</CardContent>
      </Card>
    </Reveal>
  );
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

export interface CrawlFormProps {
  batchMode: boolean;
  url: string;
  filePath: string;
}

// The label of the single crawl's loading bar.
function crawlingText(latest: TrackedEvent | undefined): string {
  const waiting = rateLimitText(latest);
  if (waiting) return waiting;
  if (latest?.status === "completed") return "Saving the crawl's pages...";
  return `Crawling... (${latest?.status ? statusText(latest.status) : "starting"})`;
}

export function CrawlForm({ batchMode, url, filePath }: CrawlFormProps) {
  const [v, setValues] = useState<CrawlValues>(DEFAULT_CRAWL_VALUES);
  const [advanced, setAdvanced] = useState(false);
  // A start refused before anything was sent.
  const [refusal, setRefusal] = useState("");
  const crawl = useRun<CrawlProgress, CrawlOutcome>(CRAWL_SINGLE);
  const batch = useRun<BatchProgressEvent[], BatchProgressEvent[]>(CRAWL_BATCH);
  const set =
    <K extends keyof CrawlValues>(key: K) =>
    (value: CrawlValues[K]) =>
      setValues((old) => ({ ...old, [key]: value }));
  const json = v.formats.includes("json");
  const single = !batchMode;

  // The single crawl: submitting until the service answers with its job, then followed while waited for.
  const state = crawl?.status === "done" ? crawl.outcome : crawl?.progress;
  const jobId = state?.jobId ?? null;
  const submitting = crawl?.status === "running" && !jobId;
  const tracking = crawl?.status === "running" && !!jobId;
  const events = state?.events ?? [];
  const latest = events.at(-1);
  const end = crawl?.status === "done" && crawl.outcome?.wait ? (latest as CrawlCompleteEvent | undefined) : undefined;
  const batchRunning = batch?.status === "running";
  const batchEvents = (batch?.status === "done" ? batch.outcome : batch?.progress) ?? [];
  const last = newerRun(crawl, batch);
  const error = refusal || (last?.status === "failed" ? last.error : null);

  const disabled = batchMode
    ? filePath === "" || batchRunning
    : url === "" || submitting || (json && v.prompt.trim() === "");

  const startSingle = () => {
    if (url === "" || (json && v.prompt.trim() === "")) return;
    const refused = urlRefusal(url);
    setRefusal(refused ?? "");
    if (batch?.status === "failed") clearRun(CRAWL_BATCH);
    if (refused) {
      clearRun(CRAWL_SINGLE);
      return;
    }
    startSingleCrawl(url, v);
  };

  const startBatch = () => {
    if (filePath === "") return;
    setRefusal("");
    if (crawl?.status === "failed") clearRun(CRAWL_SINGLE);
    startBatchCrawl(filePath, v);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    if (batchMode) startBatch();
    else startSingle();
  };

  const percent = batchPercent(batchEvents.at(-1));
  const done = batchDone(batchEvents);
  const doneText = done ? `${done.done} of ${done.total} URLs done` : null;
  const pageCount = end?.page_count;
  const completedText = `Crawl completed!${pageCount !== undefined ? ` ${pageCount} pages crawled.` : ""}`;
  const spoken = single
    ? submitting
      ? "Starting crawl..."
      : tracking
        ? crawlingText(latest)
        : end?.status === "completed"
          ? completedText
          : end
            ? `Crawl ended: ${statusText(end.status)}`
            : jobId && crawl?.status === "done"
              ? `Crawl started. Job ID: ${jobId}`
              : null
    : batchRunning
      ? `Processing batch crawl...${doneText ? ` (${doneText})` : ""}`
      : batchEvents.length > 0
        ? (doneText ?? batchEventLabel(batchEvents.at(-1)!.type))
        : null;

  return (
    <form id={TASK_FORM_ID} className="flex flex-col gap-4" onSubmit={submit}>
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
          <Field label="Output Formats">
            <div className="flex flex-wrap gap-4">
              {CRAWL_OUTPUT_FORMATS.map((f) => (
                <Checkbox
                  key={f}
                  id={`fmt-${f}`}
                  label={f}
                  checked={v.formats.includes(f)}
                  onChange={(e) => set("formats")(toggled(v.formats, f, e.target.checked))}
                />
              ))}
            </div>
          </Field>
          {single && json ? (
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
          ) : null}
          <div className="flex flex-wrap items-center gap-x-6 gap-y-2">
            <div className="flex items-center gap-1">
              <Checkbox
                id="wait"
                label="Wait for completion"
                checked={v.wait}
                onChange={(e) => set("wait")(e.target.checked)}
              />
              {batchMode ? (
                <HelpTip
                  label="About waiting for completion"
                  text="When enabled, each URL is fully crawled before the next one starts. Disable for parallel submission."
                />
              ) : null}
            </div>
            {single ? (
              <Checkbox
                id="render"
                label="JavaScript rendering"
                checked={v.render}
                onChange={(e) => set("render")(e.target.checked)}
              />
            ) : null}
          </div>
        </CardContent>
      </Card>
      {single ? (
        <>
          <AdvancedSection open={advanced} onToggle={() => setAdvanced((o) => !o)}>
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
              <Checkbox
                id="external"
                label="Include external links"
                checked={v.includeExternalLinks}
                onChange={(e) => set("includeExternalLinks")(e.target.checked)}
              />
              <Checkbox
                id="subdomains"
                label="Include subdomains"
                checked={v.includeSubdomains}
                onChange={(e) => set("includeSubdomains")(e.target.checked)}
              />
            </div>
            <Field label="Reject Resource Types">
              <div className="grid grid-cols-2 gap-2 @md:grid-cols-4">
                {REJECT_RESOURCE_TYPES.map((t) => (
                  <Checkbox
                    key={t}
                    id={`res-${t}`}
                    label={t}
                    checked={v.rejectResourceTypes.includes(t)}
                    onChange={(e) => set("rejectResourceTypes")(toggled(v.rejectResourceTypes, t, e.target.checked))}
                  />
                ))}
              </div>
            </Field>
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
          </AdvancedSection>
        </>
      ) : null}
      <div className="flex flex-wrap gap-2">
        <Button type="submit" disabled={disabled}>
          {(single && submitting) || (batchMode && batchRunning) ? (
            <LoaderCircle className="h-4 w-4 animate-spin" />
          ) : null}
          {batchMode ? "Start Batch" : "Start Crawl"}
        </Button>
        {batchMode && batchEvents.length > 0 && !batchRunning ? (
          <Button type="button" variant="outline" onClick={() => clearRun(CRAWL_BATCH)}>
            Clear
          </Button>
        ) : null}
      </div>
      <LiveMessage text={spoken} />
      {single ? (
        <>
          <LoadingBar loading={submitting || tracking} label={tracking ? crawlingText(latest) : "Starting crawl..."} />
          {jobId && !(end && (end.status === "completed" || end.status === "failed")) ? (
            <Reveal>
              <Card>
                <CardContent className="flex flex-col gap-2 pt-6 text-sm">
                  <p className="break-all">
                    Crawl started! Job ID: <code className="rounded bg-muted px-1">{jobId}</code>
                  </p>
                  {state?.wait && tracking && latest ? (
                    <div className="flex items-center gap-2">
                      Status: <StatusBadge status={latest.status} />
                    </div>
                  ) : null}
                  {state && !state.wait ? (
                    <p className="text-muted-foreground">
                      Crawl running in background. Check{" "}
                      <Link to="/jobs" className="text-primary underline underline-offset-2">
                        Jobs page
                      </Link>{" "}
                      for status.
                    </p>
                  ) : null}
                </CardContent>
              </Card>
            </Reveal>
          ) : null}
          {end?.status === "completed" ? (
            <ResultCard message={completedText} path={crawl?.outcome?.folder} folder />
          ) : null}
          {end?.status === "completed" && end.error ? (
            <FailureCard>
              <ErrorText error={end.error} className="flex flex-col gap-1" />
            </FailureCard>
          ) : null}
          {end?.status === "failed" ? (
            <FailureCard>
              {end.error ? (
                <>
                  <span>Crawl failed:</span>
                  <ErrorText error={end.error} className="flex flex-col gap-1" />
                </>
              ) : (
                "Crawl failed."
              )}
            </FailureCard>
          ) : null}
          {end && end.status !== "completed" && end.status !== "failed" ? (
            <FailureCard>
              Crawl ended: {statusText(end.status)}
              {end.error ? <ErrorText error={end.error} className="flex flex-col gap-1" /> : null}
            </FailureCard>
          ) : null}
        </>
      ) : (
        <>
          <LoadingBar
            loading={batchRunning}
            label={`Processing batch crawl...${doneText ? ` (${doneText})` : ""}`}
            progress={percent}
          />
          {batchEvents.length > 0 ? (
            <Reveal>
              <Card>
                <CardContent className="flex flex-col gap-2 pt-6">
                  {doneText ? (
                    <p className="text-sm" data-testid="batch-done">
                      {doneText}
                    </p>
                  ) : null}
                  <BatchEventList events={batchEvents} />
                </CardContent>
              </Card>
            </Reveal>
          ) : null}
        </>
      )}
      <ErrorLine error={error} />
    </form>
  );
}
