// The form of a page kind: the kind's own fields among the shared ones, the run button, and the outcome of
// the last single run or batch run.
import type { QueryKey } from "@tanstack/react-query";
import { LoaderCircle } from "lucide-react";
import { useState, type FormEvent } from "react";
import {
  Button,
  Card,
  CardContent,
  ErrorLine,
  Field,
  Input,
  LiveMessage,
  LoadingBar,
  MiddleTruncate,
  ResultCard,
  Reveal,
  splitPath,
  Truncate,
} from "@/components/ui";
import { friendlyError } from "@/lib/errors";
import type { BatchSummary } from "@/lib/types";
import { normalizeUrl, urlListRefusal, urlRefusal } from "@/lib/url";
import { cn } from "@/lib/utils";
import { AdvancedSection, TASK_FORM_ID, TextField, ViewportFields, WaitUntilField } from "./fields";
import {
  COMMON_DEFAULTS,
  fileName,
  parseUrlList,
  urlListLines,
  type CommonValues,
  type PageTaskDef,
  type Setter,
} from "./pageTask";
import { usePageTaskRun } from "./queries";

export interface TaskFormProps {
  batchMode: boolean;
  url: string;
  urlsText: string;
}

// What a screen reader hears of a batch's answer.
const batchWords = (answer: BatchSummary) => {
  const failed = answer.results.filter((r) => r.error).length;
  const total = answer.results.length;
  return `${total} URL${total === 1 ? "" : "s"} done: ${total - failed} saved, ${failed} failed.`;
};

export function PageTaskForm<I, V>({
  kind,
  task,
  history,
  batchMode,
  url,
  urlsText,
}: TaskFormProps & { kind: string; task: PageTaskDef<I, V>; history: { queryKey: QueryKey } }) {
  const { fields } = task;
  const [v, setValues] = useState<V & CommonValues>(() => ({ ...COMMON_DEFAULTS, ...fields.defaults }));
  const [advanced, setAdvanced] = useState(false);
  const run = usePageTaskRun(kind, task, history);
  const set: Setter<V & CommonValues> = (key) => (value) => setValues((old) => ({ ...old, [key]: value }));
  // The shared fields' own setter: a kind's values cannot hide them.
  const setCommon = set as Setter<CommonValues>;
  const single = !batchMode;
  const mode = batchMode ? 1 : 0;
  const usesUrl = fields.usesUrl?.(v) ?? true;

  const disabled =
    !(fields.ready?.(v, batchMode) ?? true) || (batchMode ? urlsText.trim() === "" : usesUrl && url === "");
  // While a run goes on the button keeps focus and names it.
  const busy = run.running ? run.waiting || task.running[run.running === "batch" ? 1 : 0] : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled || busy) return;
    // A URL that is no web address is refused before anything is sent.
    const refusal = batchMode ? urlListRefusal(urlListLines(urlsText)) : usesUrl ? urlRefusal(url) : null;
    if (refusal) {
      run.refuse(refusal, batchMode);
      return;
    }
    const urls = batchMode ? parseUrlList(urlsText) : [normalizeUrl(url)];
    if (urls.length === 0) return;
    let input: I;
    try {
      input = fields.input(v, urls[0], batchMode);
    } catch (error) {
      run.refuse(error instanceof Error ? error.message : String(error), batchMode);
      return;
    }
    if (batchMode) run.runBatch(urls, input);
    else run.runSingle(input, v.label);
  };

  const common = {
    viewport: (
      <ViewportFields
        width={v.width}
        height={v.height}
        onWidthChange={setCommon("width")}
        onHeightChange={setCommon("height")}
      />
    ),
    waitUntil: single ? <WaitUntilField value={v.waitUntil} onChange={setCommon("waitUntil")} /> : null,
    label: single ? (
      <Field id="task-label" label="Label">
        <Input
          id="task-label"
          placeholder={task.labelPlaceholder}
          value={v.label}
          onChange={(e) => setCommon("label")(e.target.value)}
        />
      </Field>
    ) : null,
    userAgent: (
      <TextField
        id="user-agent"
        label="User Agent"
        placeholder="Custom user agent"
        value={v.userAgent}
        onChange={setCommon("userAgent")}
      />
    ),
  };
  const patch = (change: Partial<V & CommonValues>) => setValues((old) => ({ ...old, ...change }));
  const own = { values: v, set, patch, single, common };
  const { Main, Advanced } = fields;
  const saved = single && run.savedPath ? run.savedPath : null;
  const answer = batchMode ? run.batchAnswer : null;
  const failure = run.failure(batchMode);
  const savedText = saved ? `${task.success} Saved as ${splitPath(saved).name}.` : null;
  // A saved page missing from its history is one outcome: told at once, with the save.
  const historyError = saved ? run.historyError : "";

  return (
    <form id={TASK_FORM_ID} className="flex flex-col gap-4" onSubmit={submit} aria-label={`${task.label} task`}>
      <Card>
        <CardContent className="flex flex-col gap-4 pt-6">
          <Main {...own} />
        </CardContent>
      </Card>
      {single ? (
        <AdvancedSection open={advanced} onToggle={() => setAdvanced((o) => !o)}>
          {Advanced ? <Advanced {...own} /> : common.userAgent}
        </AdvancedSection>
      ) : null}
      <div>
        <Button type="submit" disabled={disabled} busy={busy}>
          {run.running ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
          {task.button[mode]}
        </Button>
      </div>
      <LiveMessage
        text={
          run.running
            ? run.waiting || task.running[mode]
            : historyError
              ? null
              : (savedText ?? (answer ? batchWords(answer) : null))
        }
      />
      <LoadingBar loading={!!run.running} label={run.waiting || task.running[mode]} />
      <ErrorLine error={failure?.error} identity={failure?.identity} />
      {saved ? <ResultCard message={task.success} path={saved} /> : null}
      <ErrorLine error={historyError} identity={run.single} lead={savedText} />
      {answer ? (
        <Reveal>
          <Card>
            <CardContent className="flex flex-col gap-2 pt-6" data-testid="batch-results">
              {answer.results.map((item, i) => (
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
                  {item.error ? (
                    <Truncate text={friendlyError(item.error)} title={item.error} className="text-xs text-red-500" />
                  ) : null}
                  {item.history_error ? (
                    <Truncate
                      text={friendlyError(item.history_error)}
                      title={item.history_error}
                      className="text-xs text-red-500"
                    />
                  ) : null}
                </div>
              ))}
            </CardContent>
          </Card>
        </Reveal>
      ) : null}
    </form>
  );
}
