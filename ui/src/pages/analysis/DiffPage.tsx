import { GitCompare, LoaderCircle } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useSearchParams } from "react-router";
import {
  Badge,
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  ErrorLine,
  LiveMessage,
  MiddleTruncate,
  Reveal,
  ScreenHeading,
} from "@/components/ui";
import type { BadgeVariant } from "@/lib/options";
import { JobPicker } from "@/pages/jobs";
import { useDiff } from "./queries";

function UrlList({
  title,
  variant,
  urls,
  colour,
}: {
  title: string;
  variant: BadgeVariant;
  urls: string[];
  colour: string;
}) {
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Badge variant={variant}>{title}</Badge>
          {urls.length}
        </CardTitle>
      </CardHeader>
      <CardContent className="max-h-[15rem] overflow-y-auto" tabIndex={0} role="region" aria-label={`${title} URLs`}>
        {urls.length === 0 ? (
          <p className="text-xs text-muted-foreground">None</p>
        ) : (
          urls.map((u, i) => <MiddleTruncate key={i} text={u} className={`text-xs ${colour}`} />)
        )}
      </CardContent>
    </Card>
  );
}

export function DiffPage() {
  const [params] = useSearchParams();
  const [jobA, setJobA] = useState(() => params.get("jobA") ?? "");
  const [jobB, setJobB] = useState(() => params.get("jobB") ?? "");
  const diff = useDiff();
  const disabled = jobA === "" || jobB === "";
  const error = diff.error ? diff.error : diff.data === null ? "Could not find results for one or both jobs" : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (disabled || diff.isPending) return;
    diff.mutate({ jobA, jobB });
  };

  const d = diff.data;
  return (
    <div className="flex flex-col gap-4">
      <ScreenHeading>Diff Crawls</ScreenHeading>
      <form className="flex flex-col gap-4" onSubmit={submit}>
        {/* The pickers stand side by side where both have room to show a job's URL and id. */}
        <Card className="@container">
          <CardContent className="grid grid-cols-1 gap-4 pt-6 @2xl:grid-cols-2">
            <JobPicker label="Job A (base)" value={jobA} onChange={setJobA} />
            <JobPicker label="Job B (compare)" value={jobB} onChange={setJobB} />
          </CardContent>
        </Card>
        <div>
          <Button type="submit" disabled={disabled} busy={diff.isPending && "Comparing..."}>
            {diff.isPending ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <GitCompare className="h-4 w-4" />}
            Compare
          </Button>
        </div>
      </form>
      <LiveMessage
        text={
          diff.isPending
            ? "Comparing..."
            : d
              ? `Compared: ${d.added.length} added, ${d.removed.length} removed, ${d.common.length} common.`
              : null
        }
      />
      <ErrorLine error={error} />
      {d ? (
        <Reveal className="flex flex-col gap-4">
          <p className="flex flex-wrap gap-x-4 gap-y-1 text-sm">
            <span>
              Job A: <strong>{d.count_a}</strong> URLs
            </span>
            <span>
              Job B: <strong>{d.count_b}</strong> URLs
            </span>
          </p>
          <div className="grid grid-cols-1 gap-4 @3xl:grid-cols-3">
            <UrlList title="Added" variant="success" urls={d.added} colour="text-green-500" />
            <UrlList title="Removed" variant="destructive" urls={d.removed} colour="text-red-500" />
            <UrlList title="Common" variant="secondary" urls={d.common} colour="text-foreground" />
          </div>
        </Reveal>
      ) : null}
    </div>
  );
}
