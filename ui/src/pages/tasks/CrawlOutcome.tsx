// What the crawl form shows under its button: the single crawl's progress, its job and its end, or the
// batch crawl's progress and events.
import type { ReactNode } from "react";
import { Link } from "react-router";
import { Card, CardContent, ErrorText, LoadingBar, ResultCard, Reveal, StatusBadge } from "@/components/ui";
import { statusText } from "@/lib/options";
import { BatchEventList } from "./BatchEventList";
import type { BatchCrawl, SingleCrawl } from "./crawlRuns";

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

// The started job until the crawl has completed or failed: its id, its status while it is waited for, and
// where to follow it when it is not.
function StartedCard({ crawl: { jobId, wait, tracking, status } }: { crawl: SingleCrawl }) {
  return (
    <Reveal>
      <Card>
        <CardContent className="flex flex-col gap-2 pt-6 text-sm">
          <p className="break-all">
            Crawl started! Job ID: <code className="rounded bg-muted px-1">{jobId}</code>
          </p>
          {wait && tracking && status ? (
            <div className="flex items-center gap-2">
              Status: <StatusBadge status={status} />
            </div>
          ) : null}
          {wait === false ? (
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
  );
}

// How a waited-for crawl ended: completed (with the pages it could not save), failed, or another ending.
function CrawlEnd({ crawl: { end, completedText, folder } }: { crawl: SingleCrawl }) {
  if (!end) return null;
  if (end.status === "completed") {
    return (
      <>
        <ResultCard message={completedText} path={folder} folder />
        {end.error ? (
          <FailureCard>
            <ErrorText error={end.error} className="flex flex-col gap-1" />
          </FailureCard>
        ) : null}
      </>
    );
  }
  if (end.status === "failed") {
    return (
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
    );
  }
  return (
    <FailureCard>
      Crawl ended: {statusText(end.status)}
      {end.error ? <ErrorText error={end.error} className="flex flex-col gap-1" /> : null}
    </FailureCard>
  );
}

export function SingleCrawlOutcome({ crawl }: { crawl: SingleCrawl }) {
  const { jobId, end } = crawl;
  return (
    <>
      <LoadingBar loading={crawl.submitting || crawl.tracking} label={crawl.loadingText} />
      {jobId && !(end && (end.status === "completed" || end.status === "failed")) ? (
        <StartedCard crawl={crawl} />
      ) : null}
      <CrawlEnd crawl={crawl} />
    </>
  );
}

export function BatchCrawlOutcome({ batch }: { batch: BatchCrawl }) {
  return (
    <>
      <LoadingBar loading={batch.running} label={batch.runningText} progress={batch.percent} />
      {batch.events.length > 0 ? (
        <Reveal>
          <Card>
            <CardContent className="flex flex-col gap-2 pt-6">
              {batch.doneText ? (
                <p className="text-sm" data-testid="batch-done">
                  {batch.doneText}
                </p>
              ) : null}
              <BatchEventList events={batch.events} />
            </CardContent>
          </Card>
        </Reveal>
      ) : null}
    </>
  );
}
