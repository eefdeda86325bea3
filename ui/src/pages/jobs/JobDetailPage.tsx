import { ArrowLeft, CircleX, FolderOpen, List, LoaderCircle, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Link, useNavigate, useParams } from "react-router";
import {
  Button,
  buttonClasses,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  ErrorText,
  LiveMessage,
  MiddleTruncate,
  ScreenHeading,
  StatusBadge,
} from "@/components/ui";
import { openFolder } from "@/lib/api";
import { showError } from "@/lib/errors";
import { openPath } from "@/lib/framework";
import { isEndingStatus, statusText } from "@/lib/options";
import type { Job } from "@/lib/types";
import { CancelCrawlDialog } from "./CancelCrawlDialog";
import { JOB_LINKS } from "./jobActions";
import { useCancelCrawl, useCrawlStatus, useJobDetail, useJobs, useRerunCrawl } from "./queries";

// Whether the job is known to be gone: the detail read failed with "not found" after its last answer, or a
// job list read after that answer no longer holds it.
function isGone(
  jobId: string,
  job: { dataUpdatedAt: number; error: unknown; errorUpdatedAt: number },
  jobs: { data?: readonly Job[]; dataUpdatedAt: number },
): boolean {
  if (job.error !== null && job.errorUpdatedAt >= job.dataUpdatedAt && String(job.error).includes("not found")) {
    return true;
  }
  return !!jobs.data && jobs.dataUpdatedAt > job.dataUpdatedAt && !jobs.data.some((j) => j.job_id === jobId);
}

// Opens a crawl's result folder; a failure is shown as a toast.
const openSaved = (folder: string) => {
  openPath(folder).catch((error) => showError(error, `Could not open ${folder}`));
};

export function JobDetailPage() {
  const { jobId = "" } = useParams();
  const navigate = useNavigate();
  const job = useJobDetail(jobId);
  const jobs = useJobs();
  // The live status belongs to the job shown: another job starts without one.
  const { live, checking, check } = useCrawlStatus(jobId);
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
  const rerun = useRerunCrawl((id, from) => {
    if (shown.current === from) navigate(`/jobs/${id}`);
  });

  const header = (
    <div className="flex flex-wrap items-center gap-2">
      <Button variant="ghost" size="icon" aria-label="Back" title="Back" onClick={() => navigate(-1)}>
        <ArrowLeft className="h-4 w-4" />
      </Button>
      <ScreenHeading>Job Detail</ScreenHeading>
      <Link to="/jobs" className={buttonClasses("outline", "sm", "ml-auto")}>
        <List className="h-4 w-4" />
        All Jobs
      </Link>
    </div>
  );
  const alone = (text: ReactNode) => (
    <div className="flex flex-col gap-4">
      {header}
      {text}
    </div>
  );
  if (job.isLoading) return alone(<p className="text-muted-foreground">Loading...</p>);
  if (!job.data || isGone(jobId, job, jobs)) return alone(<p className="text-red-500">Job not found</p>);
  const j = job.data;
  const folder = j.output_dir ? `output/crawls/${j.output_dir}` : null;

  return (
    <div className="flex flex-col gap-4">
      {header}
      <Card>
        <CardHeader>
          <CardTitle className="flex min-w-0 flex-wrap items-center gap-2">
            <MiddleTruncate text={j.url} />
            <StatusBadge status={j.status} />
          </CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <div className="grid grid-cols-1 gap-2 text-sm @md:grid-cols-2">
            <div className="break-all">
              <span className="text-muted-foreground">Job ID:</span> <span className="font-mono">{j.job_id}</span>
            </div>
            <div>
              <span className="text-muted-foreground">Started:</span> {j.started_at}
            </div>
            {j.label ? (
              <div className="break-words">
                <span className="text-muted-foreground">Label:</span> {j.label}
              </div>
            ) : null}
            {j.page_count !== undefined ? (
              <div>
                <span className="text-muted-foreground">Pages:</span> {j.page_count}
              </div>
            ) : null}
            {folder ? (
              <div className="break-all @md:col-span-2">
                <span className="text-muted-foreground">Folder:</span>{" "}
                <span className="font-mono text-xs">{folder}</span>
              </div>
            ) : null}
            {j.error !== undefined ? (
              <div className="flex flex-col gap-1 @md:col-span-2">
                <span className="text-muted-foreground">Error:</span>
                <ErrorText error={j.error} className="flex flex-col gap-1" />
              </div>
            ) : null}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <Button size="sm" variant="outline" disabled={checking} onClick={() => void check()}>
              {checking ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
              Check Status
            </Button>
            <Button size="sm" variant="outline" onClick={() => rerun.mutate(jobId)}>
              <RefreshCw className="h-4 w-4" />
              Re-run
            </Button>
            {!isEndingStatus(j.status) ? (
              <Button size="sm" variant="destructive" onClick={() => setConfirmingCancel(true)}>
                <CircleX className="h-4 w-4" />
                Cancel
              </Button>
            ) : null}
            {folder ? (
              <Button size="sm" variant="outline" onClick={() => openSaved(folder)}>
                <FolderOpen className="h-4 w-4" />
                Open Folder
              </Button>
            ) : (
              <Button size="sm" variant="outline" onClick={openFolder}>
                <FolderOpen className="h-4 w-4" />
                Open Folder
              </Button>
            )}
            <div className="mx-1 h-6 w-px bg-border" aria-hidden="true" />
            {JOB_LINKS.map(({ label, icon: Icon, to }) => (
              <Button key={label} size="sm" variant="outline" onClick={() => navigate(to(jobId))}>
                <Icon className="h-4 w-4" />
                {label}
              </Button>
            ))}
          </div>
        </CardContent>
      </Card>
      <LiveMessage
        text={checking ? "Checking status..." : live ? `Live status: ${statusText(live.status ?? "")}` : null}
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
            <div>Records: {live.records.length}</div>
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
    </div>
  );
}
