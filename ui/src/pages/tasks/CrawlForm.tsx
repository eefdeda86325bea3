// The crawl form: the crawl's options, the start of a single or batch crawl, and its outcome.
import { LoaderCircle } from "lucide-react";
import { useState } from "react";
import { Button, ErrorLine, LiveMessage } from "@/components/ui";
import { useFailureAnnouncement } from "@/lib/announce";
import { clearRun } from "@/lib/runs";
import { DEFAULT_CRAWL_VALUES, outageWords, type CrawlValues } from "./crawl";
import { CrawlAdvancedFields, CrawlFields } from "./CrawlFields";
import { BatchCrawlOutcome, SingleCrawlOutcome } from "./CrawlOutcome";
import { useBatchCrawl, useSingleCrawl } from "./crawlRuns";
import { useCrawlStart, type CrawlSource } from "./crawlStart";
import { AdvancedSection, TASK_FORM_ID } from "./fields";
import type { Setter } from "./pageTask";
import { CRAWL_BATCH } from "./queries";

export type CrawlFormProps = CrawlSource;

export function CrawlForm(source: CrawlFormProps) {
  const { batchMode } = source;
  const [v, setValues] = useState<CrawlValues>(DEFAULT_CRAWL_VALUES);
  const [advanced, setAdvanced] = useState(false);
  const set: Setter<CrawlValues> = (key) => (value) => setValues((old) => ({ ...old, [key]: value }));
  const single = useSingleCrawl();
  const batch = useBatchCrawl();
  const start = useCrawlStart(source, v, single, batch);
  useFailureAnnouncement(batchMode ? null : single.endFailure, single.run);
  // A watch holding on through an outage is a failure too: told at once as it begins.
  useFailureAnnouncement(outageWords(batchMode ? batch.events.at(-1) : single.latest));

  return (
    <form id={TASK_FORM_ID} className="flex flex-col gap-4" onSubmit={start.submit}>
      <CrawlFields values={v} set={set} batchMode={batchMode} />
      {batchMode ? null : (
        <AdvancedSection open={advanced} onToggle={() => setAdvanced((o) => !o)}>
          <CrawlAdvancedFields values={v} set={set} />
        </AdvancedSection>
      )}
      <div className="flex flex-wrap gap-2">
        <Button type="submit" disabled={start.disabled} busy={start.busy}>
          {start.busy ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
          {batchMode ? "Start Batch" : "Start Crawl"}
        </Button>
        {batchMode && batch.events.length > 0 && !batch.running ? (
          <Button type="button" variant="outline" onClick={() => clearRun(CRAWL_BATCH)}>
            Clear
          </Button>
        ) : null}
      </div>
      <LiveMessage text={batchMode ? batch.spoken : single.spoken} />
      {batchMode ? <BatchCrawlOutcome batch={batch} /> : <SingleCrawlOutcome crawl={single} />}
      <ErrorLine error={start.failure?.error} identity={start.failure?.identity} />
    </form>
  );
}
