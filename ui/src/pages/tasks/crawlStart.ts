// What the crawl form starts: a single crawl of the page's URL or a batch crawl of the URL file, whether it
// can start now, and the error the form shows. A URL that is no web address is refused before anything is
// sent; a start of either kind clears the failure that the other kind left.
import { useState, type FormEvent } from "react";
import { clearRun, newerRun } from "@/lib/runs";
import { urlRefusal } from "@/lib/url";
import type { CrawlValues } from "./crawl";
import type { BatchCrawl, SingleCrawl } from "./crawlRuns";
import { CRAWL_BATCH, CRAWL_SINGLE, startBatchCrawl, startSingleCrawl } from "./queries";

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
  // A start refused before anything was sent.
  const [refusal, setRefusal] = useState("");
  const last = newerRun(single.run, batch.run);
  // A single crawl with the json format needs its prompt.
  const singleReady = url !== "" && !(v.formats.includes("json") && v.prompt.trim() === "");
  const disabled = batchMode ? filePath === "" || batch.running : !singleReady || single.submitting;

  const startSingle = () => {
    if (!singleReady) return;
    const refused = urlRefusal(url);
    setRefusal(refused ?? "");
    if (batch.run?.status === "failed") clearRun(CRAWL_BATCH);
    if (refused) {
      clearRun(CRAWL_SINGLE);
      return;
    }
    startSingleCrawl(url, v);
  };

  const startBatch = () => {
    if (filePath === "") return;
    setRefusal("");
    if (single.run?.status === "failed") clearRun(CRAWL_SINGLE);
    startBatchCrawl(filePath, v);
  };

  return {
    disabled,
    error: refusal || (last?.status === "failed" ? last.error : null),
    submit(e: FormEvent) {
      e.preventDefault();
      if (disabled) return;
      if (batchMode) startBatch();
      else startSingle();
    },
  };
}
