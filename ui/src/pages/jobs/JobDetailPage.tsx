import { CircleX, List, LoaderCircle, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import {
  Button,
  buttonClasses,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  DetailCard,
  DetailScreen,
  ErrorText,
  Fact,
  LiveMessage,
  OpenFolderButton,
  PathFact,
  ReadFailure,
  StatusBadge,
} from "@/components/ui";
import { isEndingStatus, statusText } from "@/lib/options";
import type { Job } from "@/lib/types";
import { CancelCrawlDialog } from "./CancelCrawlDialog";
import { JOB_LINKS, RERUN_CRAWL } from "./jobActions";
import { useCancelCrawl, useCrawlStatus, useJobDetail, useJobCommand, useJobs, useWatchWait } from "./queries";

// Whether the job is known to be gone: the detail read failed with "not found" after its last answer, or a
// job list read after that answer no longer holds it.
const isNotFound = (error: unknown) => String(error).includes("not found");

function isGone(
  jobId: string,
  job: { dataUpdatedAt: number; error: unknown; errorUpdatedAt: number },
  jobs: { data?: readonly Job[]; dataUpdatedAt: number },
): boolean {
  if (job.error !== null && job.errorUpdatedAt >= job.dataUpdatedAt && isNotFound(job.error)) {
    return true;
  }
  return !!jobs.data && jobs.dataUpdatedAt > job.dataUpdatedAt && !jobs.data.some((j) => j.job_id === jobId);
}

export function JobDetailPage() {
  const { jobId = "" } = useParams();
  const navigate = useNavigate();
  const job = useJobDetail(jobId);
  const jobs = useJobs();
  // The live status belongs to the job shown: another job starts without one.
  const { live, checking, failed, check } = useCrawlStatus(jobId);
  const watchWait = useWatchWait(jobId);
  const cancel = useCancelCrawl(jobId);
  const [confirmingCancel, setConfirmingCancel] = useState(false);
  // The job whose page is shown; none once the page is left. A re-run answered later moves nobody elsewhere.
  const shown = useRef<string | null>(jobId);
  useEffect(() => {
    shown.current = jobId;
    return () => {
      shown.current = null;
    };
  }, [jobId]);
  const rerun = useJobCommand<string>((id, from) => {
    if (shown.current === from) navigate(`/jobs/${id}`);
  });

  const frame = {
    heading: "Job Detail",
    onBack: () => navigate(-1),
    aside: (
      <Link to="/jobs" className={buttonClasses("outline", "sm", "ml-auto")}>
        <List className="h-4 w-4" />
        All Jobs
      </Link>
    ),
  };
  if (job.isLoading) return <DetailScreen {...frame} loading />;
  if (!job.data && job.isError && !isNotFound(job.error)) {
    // The store could not be read: the job may well be there.
    return (
      <DetailScreen {...frame}>
        <ReadFailure
          title="The job could not be read."
          failures={[{ what: "Job", error: job.error }]}
          onRetry={() => job.refetch()}
        />
      </DetailScreen>
    );
  }
  if (!job.data || isGone(jobId, job, jobs)) return <DetailScreen {...frame} missing="Job not found" />;
  const j = job.data;
  const folder = j.output_dir ? `output/crawls/${j.output_dir}` : null;

  return (
    <DetailScreen {...frame}>
      <DetailCard
        url={j.url}
        status={j.status}
        actions={
          <div className="flex flex-wrap items-center gap-2">
            <Button size="sm" variant="outline" busy={checking && "Checking status..."} onClick={() => void check()}>
              {checking ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
              Check Status
            </Button>
            <Button size="sm" variant="outline" onClick={() => rerun.mutate({ command: RERUN_CRAWL, jobId })}>
              <RefreshCw className="h-4 w-4" />
              Re-run
            </Button>
            {!isEndingStatus(j.status) ? (
              <Button size="sm" variant="destructive" onClick={() => setConfirmingCancel(true)}>
                <CircleX className="h-4 w-4" />
                Cancel
              </Button>
            ) : null}
            <OpenFolderButton path={folder} />
            <div className="mx-1 h-6 w-px bg-border" aria-hidden="true" />
            {JOB_LINKS.map(({ label, icon: Icon, to }) => (
              <Button key={label} size="sm" variant="outline" onClick={() => navigate(to(jobId))}>
                <Icon className="h-4 w-4" />
                {label}
              </Button>
            ))}
          </div>
        }
      >
        <Fact label="Job ID" className="break-all">
          <span className="font-mono">{j.job_id}</span>
        </Fact>
        <Fact label="Started">{j.started_at}</Fact>
        {j.label ? (
          <Fact label="Label" className="break-words">
            {j.label}
          </Fact>
        ) : null}
        {j.page_count !== undefined ? <Fact label="Pages">{j.page_count}</Fact> : null}
        {folder ? <PathFact label="Folder" path={folder} /> : null}
        {j.error !== undefined ? (
          <Fact label="Error" className="flex flex-col gap-1 @md:col-span-2">
            <ErrorText error={j.error} className="flex flex-col gap-1" />
          </Fact>
        ) : null}
      </DetailCard>
      {watchWait ? (
        <p className="text-sm text-muted-foreground" data-testid="watch-wait">
          {watchWait}
        </p>
      ) : null}
      <LiveMessage
        text={
          checking
            ? "Checking status..."
            : (watchWait ?? (live && !failed ? `Live status: ${statusText(live.status ?? "")}` : null))
        }
      />
      {live ? (
        <Card>
          <CardHeader>
            <CardTitle>Live Status</CardTitle>
          </CardHeader>
          <CardContent className="flex flex-col gap-1 text-sm">
            <div className="flex items-center gap-1">
              Status: <StatusBadge status={live.status ?? ""} />
            </div>
            {/* The records that came with this answer, which may be a first page of the crawl's total. */}
            <div>
              Records: {live.records.length}
              {live.total && live.records.length !== live.total ? " in this answer" : ""}
            </div>
            {live.total ? <div>Total: {live.total}</div> : null}
            {live.browserSecondsUsed ? <div>Browser seconds: {live.browserSecondsUsed.toFixed(2)}</div> : null}
          </CardContent>
        </Card>
      ) : null}
      <Card>
        <CardHeader>
          <CardTitle>Payload</CardTitle>
        </CardHeader>
        <CardContent>
          <pre className="max-h-64 overflow-auto rounded-md bg-muted p-3 font-mono text-xs break-all whitespace-pre-wrap">
            {JSON.stringify(j.payload ?? null, null, 2)}
          </pre>
        </CardContent>
      </Card>
      {confirmingCancel ? (
        <CancelCrawlDialog
          onConfirm={() => {
            setConfirmingCancel(false);
            cancel.mutate();
          }}
          onKeep={() => setConfirmingCancel(false)}
        />
      ) : null}
    </DetailScreen>
  );
}
