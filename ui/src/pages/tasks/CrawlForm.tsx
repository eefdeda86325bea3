import { CircleQuestionMark, LoaderCircle } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import { Link } from "react-router";
import {
  Button,
  Card,
  CardContent,
  Checkbox,
  Field,
  Input,
  LoadingBar,
  Reveal,
  StatusBadge,
  SuccessCard,
  Textarea,
} from "@/components/ui";
import { friendlyError } from "@/lib/errors";
import { CRAWL_OUTPUT_FORMATS, CRAWL_SOURCES, REJECT_RESOURCE_TYPES } from "@/lib/options";
import type { CrawlCompleteEvent } from "@/lib/types";
import {
  batchDone,
  batchPercent,
  DEFAULT_CRAWL_VALUES,
  rateLimitText,
  toggled,
  useBatchCrawlProgress,
  useCrawlTracking,
  type CrawlValues,
} from "./crawl";
import { BatchEventList } from "./BatchEventList";
import { AdvancedSection, OptionSelect, TASK_FORM_ID, TextField } from "./fields";
import { clearOtherError, useBatchCrawl, useStartCrawl } from "./queries";
import { INVALID_SCHEMA } from "./schema";

// The schema's own message as it stands; the back end's texts as their user messages.
const errorText = (error: unknown) =>
  error instanceof Error && error.message === INVALID_SCHEMA ? INVALID_SCHEMA : friendlyError(error);

// An outcome in the error colour.
function FailureCard({ children }: { children: ReactNode }) {
  return (
    <Reveal>
      <Card className="border-red-500/50">
        <CardContent className="pt-6 text-sm text-red-500">{children}</CardContent>
      </Card>
    </Reveal>
  );
}

export interface CrawlFormProps {
  batchMode: boolean;
  url: string;
  filePath: string;
}

export function CrawlForm({ batchMode, url, filePath }: CrawlFormProps) {
  const [v, setValues] = useState<CrawlValues>(DEFAULT_CRAWL_VALUES);
  const [advanced, setAdvanced] = useState(false);
  const tracking = useCrawlTracking();
  const batch = useBatchCrawlProgress();
  const start = useStartCrawl(tracking);
  const batchRun = useBatchCrawl(batch);
  const submitting = start.isPending;
  const jobId = start.data ?? null;
  const failure = start.error ?? batchRun.error;
  const error = failure ? errorText(failure) : "";
  const set =
    <K extends keyof CrawlValues>(key: K) =>
    (value: CrawlValues[K]) =>
      setValues((old) => ({ ...old, [key]: value }));
  const json = v.formats.includes("json");
  const single = !batchMode;

  const disabled = batchMode
    ? filePath === "" || batch.isRunning
    : url === "" || submitting || (json && v.prompt.trim() === "");

  const startSingle = () => {
    if (url === "" || (json && v.prompt.trim() === "")) return;
    tracking.reset();
    clearOtherError(batchRun);
    start.mutate({ url, values: v });
  };

  const startBatch = () => {
    if (filePath === "") return;
    clearOtherError(start);
    batchRun.mutate({ file: filePath, values: v });
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    if (batchMode) startBatch();
    else startSingle();
  };

  const latest = tracking.latestEvent;
  const latestStatus = latest?.status;
  const pageCount = (latest as CrawlCompleteEvent | undefined)?.page_count;
  const latestError = (latest as CrawlCompleteEvent | undefined)?.error;
  // The tracked crawl's "crawl-complete" has come.
  const ended = tracking.trackedJobId !== null && !tracking.isRunning && latest !== undefined;
  const percent = batchPercent(batch.latestEvent);
  const done = batchDone(batch.events);
  const doneText = done ? `${done.done} of ${done.total} URLs done` : null;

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
          <div className="flex items-center gap-6">
            <div className="flex items-center gap-1">
              <Checkbox
                id="wait"
                label="Wait for completion"
                checked={v.wait}
                onChange={(e) => set("wait")(e.target.checked)}
              />
              {batchMode ? (
                <span title="When enabled, each URL is fully crawled before the next one starts. Disable for parallel submission.">
                  <CircleQuestionMark className="h-4 w-4 text-muted-foreground" />
                </span>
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
            <div className="grid grid-cols-2 gap-4">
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
            <div className="flex gap-6">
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
              <div className="grid grid-cols-4 gap-2">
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
      <div className="flex gap-2">
        <Button type="submit" disabled={disabled}>
          {(single && submitting) || (batchMode && batch.isRunning) ? (
            <LoaderCircle className="h-4 w-4 animate-spin" />
          ) : null}
          {batchMode ? "Start Batch" : "Start Crawl"}
        </Button>
        {batchMode && batch.events.length > 0 && !batch.isRunning ? (
          <Button type="button" variant="outline" onClick={batch.reset}>
            Clear
          </Button>
        ) : null}
      </div>
      {single ? (
        <>
          <LoadingBar
            loading={submitting || tracking.isRunning}
            label={
              tracking.isRunning
                ? (rateLimitText(latest) ??
                  (latestStatus === "completed"
                    ? "Saving the crawl's pages..."
                    : `Crawling... (${latestStatus || "starting"})`))
                : "Starting crawl..."
            }
          />
          {jobId && !(ended && (latestStatus === "completed" || latestStatus === "failed")) ? (
            <Reveal>
              <Card>
                <CardContent className="flex flex-col gap-2 pt-6 text-sm">
                  <p>
                    Crawl started! Job ID: <code className="rounded bg-muted px-1">{jobId}</code>
                  </p>
                  {v.wait && tracking.isRunning && latest ? (
                    <div className="flex items-center gap-2">
                      Status: <StatusBadge status={latest.status} />
                    </div>
                  ) : null}
                  {!v.wait ? (
                    <p className="text-muted-foreground">
                      Crawl running in background. Check{" "}
                      <Link to="/jobs" className="text-primary hover:underline">
                        Jobs page
                      </Link>{" "}
                      for status.
                    </p>
                  ) : null}
                </CardContent>
              </Card>
            </Reveal>
          ) : null}
          {ended && latestStatus === "completed" ? (
            <SuccessCard>Crawl completed!{pageCount !== undefined ? ` ${pageCount} pages crawled.` : ""}</SuccessCard>
          ) : null}
          {ended && latestStatus === "completed" && latestError ? (
            <FailureCard>Error: {friendlyError(latestError)}</FailureCard>
          ) : null}
          {ended && latestStatus === "failed" ? (
            <FailureCard>Crawl failed{latestError ? `: ${friendlyError(latestError)}` : "."}</FailureCard>
          ) : null}
          {ended && latestStatus !== "completed" && latestStatus !== "failed" ? (
            <FailureCard>
              Crawl ended: {latestStatus}
              {latestError ? <span className="block">{friendlyError(latestError)}</span> : null}
            </FailureCard>
          ) : null}
        </>
      ) : (
        <>
          <LoadingBar
            loading={batch.isRunning}
            label={`Processing batch crawl...${doneText ? ` (${doneText})` : ""}`}
            progress={percent}
          />
          {batch.events.length > 0 ? (
            <Reveal>
              <Card>
                <CardContent className="flex flex-col gap-2 pt-6">
                  {doneText ? (
                    <p className="text-sm" data-testid="batch-done">
                      {doneText}
                    </p>
                  ) : null}
                  <BatchEventList events={batch.events} />
                </CardContent>
              </Card>
            </Reveal>
          ) : null}
        </>
      )}
      {error ? <FailureCard>Error: {error}</FailureCard> : null}
    </form>
  );
}
