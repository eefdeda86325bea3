import { ChartColumn, LoaderCircle } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useSearchParams } from "react-router";
import {
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  ErrorLine,
  LiveMessage,
  Reveal,
  ScreenHeading,
  StatusBadge,
} from "@/components/ui";
import { JobPicker } from "@/pages/jobs";
import { useStatistics } from "./queries";

// Two decimals, an exact half going up (0.125 gives 0.13).
export const twoDecimals = (n: number) => n.toFixed(2);

export function StatisticsPage() {
  const [params] = useSearchParams();
  const [jobId, setJobId] = useState(() => params.get("jobId") ?? "");
  const stats = useStatistics();
  const disabled = jobId === "";
  const error = stats.error ? stats.error : stats.data === null ? "No results found for this job ID" : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled || stats.isPending) return;
    stats.mutate({ jobId });
  };

  const s = stats.data;
  return (
    <div className="flex flex-col gap-4">
      <ScreenHeading>Statistics</ScreenHeading>
      <form className="flex flex-col gap-4" onSubmit={submit}>
        <Card>
          <CardContent className="pt-6">
            <JobPicker label="Job ID" value={jobId} onChange={setJobId} />
          </CardContent>
        </Card>
        <div>
          <Button type="submit" disabled={disabled} busy={stats.isPending && "Loading statistics..."}>
            {stats.isPending ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <ChartColumn className="h-4 w-4" />}
            Get Statistics
          </Button>
        </div>
      </form>
      <LiveMessage
        text={
          stats.isPending
            ? "Loading statistics..."
            : s
              ? `Statistics: ${s.total_records} records, ${s.total_content_size_mb} MB.`
              : null
        }
      />
      <ErrorLine error={error} />
      {s ? (
        <Reveal className="grid grid-cols-1 gap-4 @xl:grid-cols-2">
          <Card>
            <CardHeader>
              <CardTitle>Overview</CardTitle>
            </CardHeader>
            <CardContent className="flex flex-col gap-2 text-sm">
              <div className="flex items-center gap-1">
                Status: <StatusBadge status={s.job_status ?? ""} />
              </div>
              <div>
                Total Records: <strong>{s.total_records}</strong>
              </div>
              <div>
                Content Size: <strong>{`${s.total_content_size_mb} MB`}</strong>
              </div>
              <div>
                Browser Seconds: <strong>{`${twoDecimals(s.browser_seconds)}s`}</strong>
              </div>
            </CardContent>
          </Card>
          <Card>
            <CardHeader>
              <CardTitle>Status Breakdown</CardTitle>
            </CardHeader>
            <CardContent className="flex flex-col gap-2 text-sm">
              {Object.entries(s.status_breakdown).map(([status, count]) => (
                <div key={status} className="flex items-center justify-between gap-2">
                  <StatusBadge status={status} />
                  <span className="font-mono">{count}</span>
                </div>
              ))}
            </CardContent>
          </Card>
        </Reveal>
      ) : null}
    </div>
  );
}
