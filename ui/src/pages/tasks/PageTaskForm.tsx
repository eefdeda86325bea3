import { LoaderCircle } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import {
  Button,
  Card,
  CardContent,
  Checkbox,
  Input,
  LoadingBar,
  MiddleTruncate,
  Reveal,
  Textarea,
  Truncate,
} from "../../components/ui";
import { IMAGE_FORMATS, PDF_PAGE_FORMATS } from "../../lib/options";
import { normalizeUrl } from "../../lib/url";
import { cn } from "../../lib/utils";
import {
  AdvancedSection,
  ErrorLine,
  Field,
  OptionSelect,
  SliderField,
  SuccessCard,
  TASK_FORM_ID,
  TextField,
  ViewportFields,
  WaitUntilField,
} from "./fields";
import { buildInput, DEFAULT_VALUES, fileName, parseUrlList, type PageTaskKind, type PageTaskValues } from "./inputs";
import { PAGE_TASKS } from "./kinds";
import { usePageTaskRun } from "./usePageTaskRun";

export interface TaskFormProps {
  batchMode: boolean;
  url: string;
  urlsText: string;
}

const SCHEMA_PLACEHOLDER = `{
  "type": "object",
  "properties": {
    "title": { "type": "string" }
  }
}`;

export function PageTaskForm({ kind, batchMode, url, urlsText }: TaskFormProps & { kind: PageTaskKind }) {
  const info = PAGE_TASKS[kind];
  const [v, setValues] = useState<PageTaskValues>(DEFAULT_VALUES);
  const [advanced, setAdvanced] = useState(false);
  const run = usePageTaskRun(info);
  const set = <K extends keyof PageTaskValues>(key: K) => (value: PageTaskValues[K]) =>
    setValues((old) => ({ ...old, [key]: value }));
  const single = !batchMode;
  const fromHtml = kind === "pdf" && v.pdfSource === "html";
  const mode = batchMode ? 1 : 0;

  const disabled =
    run.running ||
    (kind === "scrape" && v.scrapeSelector === "") ||
    (batchMode ? urlsText.trim() === "" : fromHtml ? v.html === "" : url === "");

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    if (batchMode) {
      const urls = parseUrlList(urlsText);
      if (urls.length === 0) return;
      void run.runBatch(urls, buildInput(kind, v, urls[0], true));
    } else {
      void run.runSingle(buildInput(kind, v, normalizeUrl(url), false), v.label);
    }
  };

  const viewport = (
    <ViewportFields
      width={v.width}
      height={v.height}
      onWidthChange={set("width")}
      onHeightChange={set("height")}
    />
  );
  const waitUntil = <WaitUntilField value={v.waitUntil} onChange={set("waitUntil")} />;
  const label = single ? (
    <Field id="task-label" label="Label">
      <Input
        id="task-label"
        placeholder={info.labelPlaceholder}
        value={v.label}
        onChange={(e) => set("label")(e.target.value)}
      />
    </Field>
  ) : null;
  const userAgent = (
    <TextField id="user-agent" label="User Agent" placeholder="Custom user agent" value={v.userAgent} onChange={set("userAgent")} />
  );
  const imageRow = (
    <div className="grid grid-cols-3 gap-4">
      <Field id="image-format" label="Format">
        <OptionSelect id="image-format" value={v.format} options={IMAGE_FORMATS} onChange={set("format")} />
      </Field>
      {v.format !== "png" ? (
        <SliderField id="quality" label={`Quality (${v.quality})`} min={0} max={100} step={1} value={v.quality} onChange={set("quality")} />
      ) : null}
      {single ? waitUntil : null}
    </div>
  );
  const waitAndLabel = (
    <div className="grid grid-cols-2 gap-4">
      {single ? waitUntil : null}
      {label}
    </div>
  );

  let main: ReactNode;
  let advancedBody: ReactNode = userAgent;
  switch (kind) {
    case "screenshot":
      main = (
        <>
          {viewport}
          {imageRow}
          <div className="flex gap-6">
            <Checkbox id="fullpage" label="Full page" checked={v.fullPage} onChange={(e) => set("fullPage")(e.target.checked)} />
            {single ? (
              <Checkbox
                id="omitbg"
                label="Omit background"
                checked={v.omitBackground}
                onChange={(e) => set("omitBackground")(e.target.checked)}
              />
            ) : null}
          </div>
          {label}
        </>
      );
      advancedBody = (
        <>
          <div className="grid grid-cols-2 gap-4">
            <TextField id="css-selector" label="CSS Selector" placeholder="#main-content" value={v.selector} onChange={set("selector")} />
            <TextField id="wait-selector" label="Wait for Selector" placeholder=".loaded" value={v.waitForSelector} onChange={set("waitForSelector")} />
          </div>
          {userAgent}
        </>
      );
      break;
    case "pdf":
      main = (
        <>
          {single ? (
            <div className="flex gap-2">
              <Button
                type="button"
                size="sm"
                variant={v.pdfSource === "url" ? "default" : "outline"}
                onClick={() => set("pdfSource")("url")}
              >
                From URL
              </Button>
              <Button
                type="button"
                size="sm"
                variant={v.pdfSource === "html" ? "default" : "outline"}
                onClick={() => set("pdfSource")("html")}
              >
                From HTML
              </Button>
            </div>
          ) : null}
          {single && fromHtml ? (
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
          {viewport}
          <div className="grid grid-cols-2 gap-4">
            <Field id="page-format" label="Page Format">
              <OptionSelect id="page-format" value={v.pageFormat} options={PDF_PAGE_FORMATS} onChange={set("pageFormat")} />
            </Field>
            <SliderField id="scale" label={`Scale (${v.scale})`} min={0.1} max={2} step={0.1} value={v.scale} onChange={set("scale")} />
          </div>
          <div className="flex gap-6">
            <Checkbox id="landscape" label="Landscape" checked={v.landscape} onChange={(e) => set("landscape")(e.target.checked)} />
            <Checkbox
              id="printbg"
              label="Print background"
              checked={v.printBackground}
              onChange={(e) => set("printBackground")(e.target.checked)}
            />
          </div>
          {label}
        </>
      );
      advancedBody = (
        <>
          {waitUntil}
          {userAgent}
        </>
      );
      break;
    case "snapshot":
      main = (
        <>
          {viewport}
          {imageRow}
          <Checkbox
            id="snapshot-fullpage"
            label="Full page"
            checked={v.fullPage}
            onChange={(e) => set("fullPage")(e.target.checked)}
          />
          {label}
        </>
      );
      break;
    case "scrape":
      main = (
        <>
          <TextField id="scrape-selector" label="CSS Selector" hint="Elements matching this selector will be scraped" placeholder="h1, .article-content, #main" value={v.scrapeSelector} onChange={set("scrapeSelector")} />
          {viewport}
          {waitAndLabel}
        </>
      );
      break;
    case "json":
      main = (
        <>
          <Field id="json-prompt" label="Prompt" hint="Describe what data to extract from the page">
            <Textarea
              id="json-prompt"
              rows={3}
              placeholder="Extract product names, prices, and descriptions from this page"
              value={v.prompt}
              onChange={(e) => set("prompt")(e.target.value)}
            />
          </Field>
          <Field id="json-schema" label="JSON Schema (optional)" hint="Optional JSON Schema to structure the output">
            <Textarea
              id="json-schema"
              rows={4}
              className="font-mono text-xs"
              placeholder={SCHEMA_PLACEHOLDER}
              value={v.schema}
              onChange={(e) => set("schema")(e.target.value)}
            />
          </Field>
          {viewport}
          {waitAndLabel}
        </>
      );
      break;
    case "links":
      main = (
        <>
          <div className="flex gap-6">
            <Checkbox
              id="visible-only"
              label="Visible links only"
              checked={v.visibleLinksOnly}
              onChange={(e) => set("visibleLinksOnly")(e.target.checked)}
            />
            <Checkbox
              id="exclude-external"
              label="Exclude external links"
              checked={v.excludeExternalLinks}
              onChange={(e) => set("excludeExternalLinks")(e.target.checked)}
            />
          </div>
          {viewport}
          {waitAndLabel}
        </>
      );
      break;
    default:
      main = (
        <>
          {viewport}
          {waitAndLabel}
        </>
      );
  }

  return (
    <form id={TASK_FORM_ID} className="flex flex-col gap-4" onSubmit={submit}>
      <Card>
        <CardContent className="flex flex-col gap-4 pt-6">{main}</CardContent>
      </Card>
      {single ? (
        <>
          <AdvancedSection open={advanced} onToggle={() => setAdvanced((o) => !o)}>{advancedBody}</AdvancedSection>
        </>
      ) : null}
      <div>
        <Button type="submit" disabled={disabled}>
          {run.running ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
          {info.button[mode]}
        </Button>
      </div>
      <LoadingBar loading={run.running} label={info.running[mode]} />
      <ErrorLine error={run.error} />
      {single && run.savedPath ? <SuccessCard>{info.success}</SuccessCard> : null}
      {batchMode && run.batchAnswer ? (
        <Reveal>
          <Card>
            <CardContent className="flex flex-col gap-2 pt-6" data-testid="batch-results">
              {run.batchAnswer.results.map((item, i) => (
                <div key={i} className="flex min-w-0 items-center gap-2 text-sm">
                  <span className={cn("shrink-0 font-medium", item.error ? "text-red-500" : "text-green-500")}>
                    {item.error ? "FAIL" : "OK"}
                  </span>
                  <MiddleTruncate text={item.url} />
                  {item.filepath ? (
                    <code className="min-w-0 truncate rounded bg-muted px-1 text-xs" title={item.filepath}>
                      {fileName(item.filepath)}
                    </code>
                  ) : null}
                  {item.error ? <Truncate text={item.error} className="text-xs text-red-500" /> : null}
                </div>
              ))}
            </CardContent>
          </Card>
        </Reveal>
      ) : null}
    </form>
  );
}

export const ScreenshotForm = (p: TaskFormProps) => <PageTaskForm kind="screenshot" {...p} />;
export const PdfForm = (p: TaskFormProps) => <PageTaskForm kind="pdf" {...p} />;
export const ContentForm = (p: TaskFormProps) => <PageTaskForm kind="content" {...p} />;
export const MarkdownForm = (p: TaskFormProps) => <PageTaskForm kind="markdown" {...p} />;
export const SnapshotForm = (p: TaskFormProps) => <PageTaskForm kind="snapshot" {...p} />;
export const ScrapeForm = (p: TaskFormProps) => <PageTaskForm kind="scrape" {...p} />;
export const JsonExtractForm = (p: TaskFormProps) => <PageTaskForm kind="json" {...p} />;
export const LinksForm = (p: TaskFormProps) => <PageTaskForm kind="links" {...p} />;
