// What the crawl form starts: a single crawl of the page's URL or a batch crawl of the URL file, whether it
// can start now, and the error the form shows. A URL that is no web address is refused before anything is
// sent.
import { useState, type FormEvent } from "react";
import { clearRun } from "@/lib/runs";
import { urlRefusal } from "@/lib/url";
import type { CrawlValues } from "./crawl";
import type { BatchCrawl, SingleCrawl } from "./crawlRuns";
import { CRAWL_SINGLE, runFailure, startBatchCrawl, startSingleCrawl, type Refusal } from "./queries";

export interface CrawlSource {
  batchMode: boolean;
  url: string;
  filePath: string;
}

export function useCrawlStart(
  { batchMode, url, filePath }: CrawlSource,
  v: CrawlValues,
  single: SingleCrawl,
  batch: BatchCrawl,
) {
  // A single start refused before anything was sent.
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  // A single crawl with the json format needs its prompt.
  const singleReady = url !== "" && !(v.formats.includes("json") && v.prompt.trim() === "");
  const disabled = batchMode ? filePath === "" : !singleReady;
  // While its start is submitted, or its batch runs, the button keeps focus and names what runs.
  const busy = batchMode ? (batch.running ? batch.runningText : null) : single.submitting ? "Starting crawl..." : null;

  const startSingle = () => {
    if (!singleReady) return;
    const refused = urlRefusal(url);
    setRefusal(refused ? { message: refused } : null);
    if (refused) {
      clearRun(CRAWL_SINGLE);
      return;
    }
    startSingleCrawl(url, v);
  };

  const startBatch = () => {
    if (filePath === "") return;
    startBatchCrawl(filePath, v);
  };

  return {
    disabled,
    busy,
    // Each mode shows the failure of its own last start alone.
    failure: batchMode
      ? runFailure(batch.run)
      : refusal
        ? { error: refusal.message, identity: refusal }
        : runFailure(single.run),
    submit(e: FormEvent) {
      e.preventDefault();
      if (disabled || busy) return;
      if (batchMode) startBatch();
      else startSingle();
    },
  };
}
