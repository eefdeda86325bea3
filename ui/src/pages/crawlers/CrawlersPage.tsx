import { LoaderCircle } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import {
  Button,
  Card,
  CardContent,
  ErrorLine,
  Field,
  Input,
  LiveMessage,
  LoadingBar,
  ResultCard,
  ScreenHeading,
  Select,
  Tile,
  TileGrid,
} from "@/components/ui";
import {
  buildCrawlerInput,
  CRAWLER_DEFINITIONS,
  crawlerReady,
  defaultCrawlerValues,
  fieldValue,
  type CrawlerDefinition,
} from "./crawlers";
import { useCrawlerRun } from "./queries";

export function CrawlerCard({
  crawler,
  selected,
  onClick,
}: {
  crawler: CrawlerDefinition;
  selected: boolean;
  onClick: () => void;
}) {
  return <Tile info={crawler} name="crawler" selected={selected} onClick={onClick} />;
}

export function CrawlerRunForm({ crawler }: { crawler: CrawlerDefinition }) {
  const [values, setValues] = useState(() => defaultCrawlerValues(crawler));
  const [outputFormat, setOutputFormat] = useState<"json" | "csv">("json");
  const run = useCrawlerRun(crawler.id);

  useEffect(() => {
    setValues(defaultCrawlerValues(crawler));
  }, [crawler]);

  const running = run.running;
  const disabled = !crawlerReady(crawler, values);
  const result = run.result;
  const found = result ? `Found ${result.itemCount} item${result.itemCount === 1 ? "" : "s"}. Results saved.` : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled || running) return;
    run.start(buildCrawlerInput(crawler, values, outputFormat));
  };

  return (
    <form className="flex flex-col gap-4" onSubmit={submit} aria-label={crawler.label}>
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
        <Button type="submit" disabled={disabled} busy={running && run.progress}>
          {running ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
          Run Crawler
        </Button>
      </div>
      <LiveMessage text={running ? run.progress : result?.historyError ? null : found} />
      <LoadingBar loading={running} label={run.progress} />
      <ErrorLine error={run.error} identity={run.run} />
      {result && found ? <ResultCard message={found} path={result.filepath} /> : null}
      <ErrorLine error={result?.historyError} identity={run.run} lead={found} />
    </form>
  );
}

export function CrawlersPage() {
  const [chosen, setChosen] = useState<CrawlerDefinition | null>(null);
  return (
    <div className="flex flex-col gap-6">
      <div>
        <ScreenHeading>Crawlers</ScreenHeading>
        <p className="text-muted-foreground">
          Pre-built workflows that fetch and parse structured data from popular sites.
        </p>
      </div>
      <TileGrid label="Crawler">
        {CRAWLER_DEFINITIONS.map((c) => (
          <CrawlerCard key={c.id} crawler={c} selected={chosen?.id === c.id} onClick={() => setChosen(c)} />
        ))}
      </TileGrid>
      {chosen ? <CrawlerRunForm crawler={chosen} /> : null}
    </div>
  );
}
