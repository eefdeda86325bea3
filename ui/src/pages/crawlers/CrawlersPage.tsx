import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  Button,
  Card,
  CardContent,
  ErrorLine,
  Field,
  Input,
  LoadingBar,
  Select,
  SuccessCard,
  Tile,
} from "@/components/ui";
import { friendlyError } from "@/lib/errors";
import { rateLimitWaitText } from "@/lib/utils";
import {
  buildCrawlerInput,
  CRAWLER_DEFINITIONS,
  crawlerReady,
  defaultCrawlerValues,
  fieldValue,
  type CrawlerDefinition,
} from "./crawlers";
import { useCrawlerRun } from "./queries";

const RUNNING = "Running crawler...";

export function CrawlerCard({
  crawler,
  selected,
  onClick,
}: {
  crawler: CrawlerDefinition;
  selected: boolean;
  onClick: () => void;
}) {
  return <Tile info={crawler} selected={selected} onClick={onClick} />;
}

export function CrawlerRunForm({ crawler }: { crawler: CrawlerDefinition }) {
  const [values, setValues] = useState(() => defaultCrawlerValues(crawler));
  const [outputFormat, setOutputFormat] = useState<"json" | "csv">("json");
  const [progress, setProgress] = useState(RUNNING);
  // The run whose page reports are shown; choosing another crawler forgets it.
  const followed = useRef(0);
  // A wait for the service's rate limit shows for as long as it lasts, then the page again.
  const waitTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(waitTimer.current), []);
  const run = useCrawlerRun((number, event) => {
    if (followed.current !== number) return;
    const fetching = `Fetching page ${event.page} of ${event.total_pages}...`;
    clearTimeout(waitTimer.current);
    if (event.retry_in === undefined) {
      setProgress(fetching);
      return;
    }
    setProgress(rateLimitWaitText(event.retry_in, `page ${event.page} of ${event.total_pages}`));
    waitTimer.current = setTimeout(() => {
      if (followed.current === number) setProgress(fetching);
    }, event.retry_in * 1000);
  });
  const { reset } = run;

  useEffect(() => {
    setValues(defaultCrawlerValues(crawler));
    followed.current += 1;
    reset();
  }, [crawler, reset]);

  const running = run.isPending;
  const disabled = running || !crawlerReady(crawler, values);
  const result = run.data ?? null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    setProgress(RUNNING);
    followed.current += 1;
    run.mutate({ run: followed.current, input: buildCrawlerInput(crawler, values, outputFormat) });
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
            <Select
              id="crawler-output"
              value={outputFormat}
              onChange={(e) => setOutputFormat(e.target.value as "json" | "csv")}
            >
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
      <ErrorLine error={run.error ? friendlyError(run.error) : ""} />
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
        <p className="text-muted-foreground">
          Pre-built workflows that fetch and parse structured data from popular sites.
        </p>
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
