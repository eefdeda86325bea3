import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button, Card, CardContent, Input, LoadingBar, Select } from "../components/ui";
import { onCrawlerComplete, onCrawlerProgress, runCrawler } from "../lib/api";
import { friendlyError } from "../lib/errors";
import { useIdMatcher } from "../lib/match";
import { buildCrawlerInput, CRAWLER_DEFINITIONS, crawlerReady, defaultCrawlerValues, fieldValue, type CrawlerDefinition } from "./crawlers";
import { ErrorLine, Field, SuccessCard } from "./tasks/fields";
import { Tile } from "./TaskTypeCard";

const RUNNING = "Running crawler...";
const crawlerListeners = { progress: onCrawlerProgress, complete: onCrawlerComplete };

export function CrawlerCard({ crawler, selected, onClick }: { crawler: CrawlerDefinition; selected: boolean; onClick: () => void }) {
  return <Tile info={crawler} selected={selected} onClick={onClick} />;
}

export function CrawlerRunForm({ crawler }: { crawler: CrawlerDefinition }) {
  const [values, setValues] = useState(() => defaultCrawlerValues(crawler));
  const [outputFormat, setOutputFormat] = useState<"json" | "csv">("json");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<{ filepath: string; itemCount: number } | null>(null);
  const [progress, setProgress] = useState(RUNNING);
  const followed = useRef<string | null>(null);
  const matcher = useIdMatcher(crawlerListeners, "task_id");

  useEffect(() => {
    setValues(defaultCrawlerValues(crawler));
    setError("");
    setResult(null);
    setRunning(false);
    followed.current = null;
  }, [crawler]);

  const disabled = running || !crawlerReady(crawler, values);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    setRunning(true);
    setError("");
    setResult(null);
    setProgress(RUNNING);
    const m = await matcher().catch(() => null);
    let id: string;
    try {
      id = await runCrawler(buildCrawlerInput(crawler, values, outputFormat));
    } catch (err) {
      setError(friendlyError(err));
      setRunning(false);
      return;
    }
    followed.current = id;
    m?.follow(id, (event) => {
      if (followed.current !== id) return;
      if (event.kind === "progress") {
        setProgress(`Fetching page ${event.payload.page} of ${event.payload.total_pages}...`);
        return;
      }
      followed.current = null;
      setRunning(false);
      setProgress(RUNNING);
      const done = event.payload;
      if (done.error) setError(friendlyError(done.error));
      else if (done.filepath) setResult({ filepath: done.filepath, itemCount: done.item_count ?? 0 });
    });
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={submit}>
      <Card>
        <CardContent className="flex flex-col gap-4 pt-6">
          {crawler.fields.map((field) => {
            const id = `crawler-${field.key}`;
            const set = (value: string) => setValues((old) => ({ ...old, [field.key]: value }));
            return (
              <Field key={field.key} id={id} label={field.label}>
                {field.type === "select" && field.options ? (
                  <Select id={id} value={fieldValue(field, values)} onChange={(e) => set(e.target.value)}>
                    {field.options.map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </Select>
                ) : (
                  <Input
                    id={id}
                    type={field.type}
                    placeholder={field.placeholder}
                    value={values[field.key] ?? ""}
                    onChange={(e) => set(e.target.value)}
                  />
                )}
              </Field>
            );
          })}
          <Field id="crawler-output" label="Output Format">
            <Select id="crawler-output" value={outputFormat} onChange={(e) => setOutputFormat(e.target.value as "json" | "csv")}>
              <option value="json">JSON</option>
              <option value="csv">CSV</option>
            </Select>
          </Field>
        </CardContent>
      </Card>
      <div>
        <Button type="submit" disabled={disabled}>
          {running ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
          Run Crawler
        </Button>
      </div>
      <LoadingBar loading={running} label={progress} />
      <ErrorLine error={error} />
      {result ? (
        <SuccessCard>
          Found {result.itemCount} item{result.itemCount === 1 ? "" : "s"}. Results saved.
        </SuccessCard>
      ) : null}
    </form>
  );
}

export function CrawlersPage() {
  const [chosen, setChosen] = useState<CrawlerDefinition | null>(null);
  return (
    <div className="flex flex-col gap-6">
      <div>
        <h1 className="text-2xl font-bold">Crawlers</h1>
        <p className="text-muted-foreground">Pre-built workflows that fetch and parse structured data from popular sites.</p>
      </div>
      <div className="grid grid-cols-4 gap-3">
        {CRAWLER_DEFINITIONS.map((c) => (
          <CrawlerCard key={c.id} crawler={c} selected={chosen?.id === c.id} onClick={() => setChosen(c)} />
        ))}
      </div>
      {chosen ? <CrawlerRunForm crawler={chosen} /> : null}
    </div>
  );
}
