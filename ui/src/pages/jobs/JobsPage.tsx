import { useQueryClient } from "@tanstack/react-query";
import { Download, Eye, RefreshCw, Trash2, type LucideIcon } from "lucide-react";
import { memo, useCallback, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import {
  Button,
  Card,
  Checkbox,
  Input,
  LiveMessage,
  MiddleTruncate,
  ReadFailure,
  ScreenHeading,
  Select,
  StatusBadge,
  VirtualList,
} from "@/components/ui";
import { showError } from "@/lib/errors";
import { statusText } from "@/lib/options";
import type { Job } from "@/lib/types";
import { DeleteJobsDialog } from "./DeleteJobsDialog";
import { JOB_COMMANDS, JOB_LINKS, type JobCommand } from "./jobActions";
import { exportJobs, filterJobs, JOB_SORT_KEYS, JOB_STATUS_FILTERS, sortJobs, type SortKey } from "./jobList";
import { jobsQuery, useDeleteJobs, useJobCommand, useJobs } from "./queries";

function download(text: string, name: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// The job's id, start and page count, each whole; on a narrow line they go one under another.
function JobLine({ job }: { job: Job }) {
  const id = `${job.job_id.slice(0, 12)}...`;
  const pages = job.page_count !== undefined ? `${job.page_count} pages` : null;
  return (
    <div className="flex flex-wrap gap-x-3 text-xs whitespace-nowrap text-muted-foreground" title={job.job_id}>
      <span className="font-mono">{id}</span>
      <span>{job.started_at}</span>
      {pages ? <span>{pages}</span> : null}
    </div>
  );
}

// A row's action: an icon button named by its label, also in its tooltip.
function RowAction({ label, icon: Icon, onClick }: { label: string; icon: LucideIcon; onClick: () => void }) {
  return (
    <Button variant="ghost" size="icon" title={label} aria-label={label} onClick={onClick}>
      <Icon className="h-4 w-4" />
    </Button>
  );
}

const JobCard = memo(function JobCard({
  job,
  selected,
  toggle,
  go,
  send,
}: {
  job: Job;
  selected: boolean;
  toggle: (id: string, on: boolean) => void;
  go: (to: string) => void;
  send: (request: { command: JobCommand; jobId: string }) => void;
}) {
  return (
    <Card className="flex flex-wrap items-center gap-x-3 gap-y-2 p-4">
      <Checkbox
        aria-label={`Select ${job.job_id}`}
        checked={selected}
        onChange={(e) => toggle(job.job_id, e.target.checked)}
      />
      {/* The job's lines take the room the actions leave; with less than that room, the actions go under. */}
      <div className="flex min-w-0 flex-1 basis-56 flex-col gap-1">
        {/* The label goes under the URL where both do not fit; the URL keeps its host, the label is whole. */}
        <div className="flex min-w-0 flex-wrap items-center gap-x-2">
          <MiddleTruncate text={job.url} />
          {job.label ? (
            <span dir="auto" className="min-w-0 text-xs break-words text-muted-foreground">
              ({job.label})
            </span>
          ) : null}
        </div>
        <JobLine job={job} />
      </div>
      <StatusBadge status={job.status} />
      <div className="ml-auto flex shrink-0 flex-wrap items-center">
        <RowAction label="View details" icon={Eye} onClick={() => go(`/jobs/${job.job_id}`)} />
        {JOB_COMMANDS.map((command) => (
          <RowAction
            key={command.label}
            label={command.label}
            icon={command.icon}
            onClick={() => send({ command, jobId: job.job_id })}
          />
        ))}
        {JOB_LINKS.map(({ label, icon, to }) => (
          <RowAction key={label} label={label} icon={icon} onClick={() => go(to(job.job_id))} />
        ))}
      </div>
    </Card>
  );
});

interface Filters {
  text: string;
  status: string;
  sort: SortKey;
  direction: "asc" | "desc";
}

// The text, status, sort and direction the list is shown by.
function JobFilters({ filters, change }: { filters: Filters; change: (next: Partial<Filters>) => void }) {
  const { text, status, sort, direction } = filters;
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Input
        className="min-w-[200px] flex-1"
        aria-label="Filter by URL or label"
        placeholder="Filter by URL or label..."
        value={text}
        onChange={(e) => change({ text: e.target.value })}
      />
      <Select
        className="w-auto"
        aria-label="Status filter"
        value={status}
        onChange={(e) => change({ status: e.target.value })}
      >
        {JOB_STATUS_FILTERS.map((s) => (
          <option key={s} value={s}>
            {s === "all" ? "All statuses" : statusText(s)}
          </option>
        ))}
      </Select>
      <Select
        className="w-auto"
        aria-label="Sort"
        value={sort}
        onChange={(e) => change({ sort: e.target.value as SortKey })}
      >
        {JOB_SORT_KEYS.map(([value, label]) => (
          <option key={value} value={value}>
            Sort: {label}
          </option>
        ))}
      </Select>
      <Button
        size="sm"
        variant="outline"
        aria-label={direction === "asc" ? "Direction: ascending" : "Direction: descending"}
        title={direction === "asc" ? "Ascending" : "Descending"}
        onClick={() => change({ direction: direction === "asc" ? "desc" : "asc" })}
      >
        <span aria-hidden="true">{direction === "asc" ? "↑" : "↓"}</span>
      </Button>
    </div>
  );
}

// What can be done with the selected jobs.
function SelectionBar({
  count,
  all,
  selectAll,
  deleting,
  askDelete,
  exportSelected,
}: {
  count: number;
  all: boolean;
  selectAll: () => void;
  deleting: boolean;
  askDelete: () => void;
  exportSelected: () => void;
}) {
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-md bg-muted p-2 text-sm">
      <span>{count} selected</span>
      <Button size="sm" variant="outline" onClick={selectAll}>
        {all ? "Deselect All" : "Select All"}
      </Button>
      <Button size="sm" variant="destructive" busy={deleting && "Deleting..."} onClick={askDelete}>
        <Trash2 className="h-4 w-4" />
        Delete
      </Button>
      <Button size="sm" variant="outline" onClick={exportSelected}>
        <Download className="h-4 w-4" />
        Export JSON
      </Button>
    </div>
  );
}

// The selected job ids, in the order they were selected, which is the order in which they are sent.
function useSelection() {
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const toggle = useCallback(
    (id: string, on: boolean) =>
      setSelected((old) => {
        const next = new Set(old);
        if (on) next.add(id);
        else next.delete(id);
        return next;
      }),
    [],
  );
  return { selected, setSelected, toggle };
}

// The visible jobs, with a way to select them all while none is selected; else why there are none.
function JobList({
  visible,
  empty,
  selected,
  selectAll,
  toggle,
  go,
  send,
}: {
  visible: readonly Job[];
  empty: string | null;
  selected: ReadonlySet<string>;
  selectAll: () => void;
  toggle: (id: string, on: boolean) => void;
  go: (to: string) => void;
  send: (request: { command: JobCommand; jobId: string }) => void;
}) {
  if (visible.length === 0) return empty ? <p className="text-sm text-muted-foreground">{empty}</p> : null;
  return (
    <>
      {selected.size === 0 ? (
        <button
          type="button"
          className="cursor-pointer self-start text-sm text-muted-foreground hover:text-foreground"
          onClick={selectAll}
        >
          Select All ({visible.length})
        </button>
      ) : null}
      <VirtualList
        label="Jobs"
        count={visible.length}
        estimateSize={76}
        gap={16}
        rowKey={(i) => i}
        row={(i) => (
          <JobCard job={visible[i]} selected={selected.has(visible[i].job_id)} toggle={toggle} go={go} send={send} />
        )}
      />
    </>
  );
}

function RefreshButton({ onClick }: { onClick: () => unknown }) {
  return (
    <Button size="sm" variant="outline" onClick={onClick}>
      <RefreshCw className="h-4 w-4" />
      Refresh
    </Button>
  );
}

// Why the list could not be read, when it could not.
function JobsReadFailure({ jobs, onRetry }: { jobs: ReturnType<typeof useJobs>; onRetry: () => Promise<unknown> }) {
  return (
    <ReadFailure
      title={
        jobs.data
          ? "The crawl jobs could not be read again: the list shows them as they were last read."
          : "The crawl jobs could not be read."
      }
      failures={jobs.isError ? [{ what: "Crawl jobs", error: jobs.error }] : []}
      onRetry={onRetry}
    />
  );
}

// Deleting the selected jobs with their files, and exporting their records.
function useSelectedJobs(jobs: readonly Job[] | undefined) {
  const { selected, setSelected, toggle } = useSelection();
  const deletion = useDeleteJobs();
  const remove = () => {
    if (selected.size === 0) return;
    deletion.mutate(
      { ids: [...selected], deleteFiles: true },
      {
        onSuccess: () => {
          // The selection bar that had focus goes: focus goes to the screen's heading.
          document.querySelector<HTMLElement>("main h1")?.focus({ preventScroll: true });
          setSelected(new Set());
        },
        onError: (e) => showError(e, "Failed to delete jobs"),
      },
    );
  };
  const exportSelected = () => {
    if (selected.size === 0 || !jobs) return;
    download(exportJobs(jobs, selected), "jobs-export.json");
  };
  return { selected, setSelected, toggle, remove, exportSelected, deleting: deletion.isPending };
}

export function JobsPage() {
  const jobs = useJobs();
  const client = useQueryClient();
  const navigate = useNavigate();
  const refresh = () => client.invalidateQueries({ queryKey: jobsQuery().queryKey, exact: true });
  // A command leaves the page where it is and has the job list read again at once.
  const { mutate: send } = useJobCommand(() => void refresh());
  const { selected, setSelected, toggle, remove, exportSelected, deleting } = useSelectedJobs(jobs.data);
  const [filters, setFilters] = useState<Filters>({ text: "", status: "all", sort: "date", direction: "desc" });
  const changeFilters = useCallback((next: Partial<Filters>) => setFilters((old) => ({ ...old, ...next })), []);
  const [confirming, setConfirming] = useState(false);
  const cancelDelete = useCallback(() => setConfirming(false), []);
  // Sorted once per answer and order, filtered once per filter change; filtering keeps the order.
  const { text, status, sort, direction } = filters;
  const sorted = useMemo(() => sortJobs(jobs.data, sort, direction), [jobs.data, sort, direction]);
  const visible = useMemo(() => filterJobs(sorted, text, status), [sorted, text, status]);
  const go = useCallback((to: string) => navigate(to), [navigate]);

  const heading = <ScreenHeading>Jobs</ScreenHeading>;
  if (jobs.isLoading) {
    return (
      <div className="flex flex-col gap-4">
        {heading}
        <p className="text-muted-foreground">Loading jobs...</p>
      </div>
    );
  }

  const all = selected.size === visible.length;
  const selectAll = () => setSelected(all ? new Set() : new Set(visible.map((j) => j.job_id)));
  const empty =
    jobs.data && jobs.data.length > 0
      ? "No jobs match your filters."
      : jobs.isError
        ? null
        : "No jobs yet. Start a crawl to see jobs here.";
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center justify-between gap-2">
        {heading}
        <RefreshButton onClick={refresh} />
      </div>
      <JobFilters filters={filters} change={changeFilters} />
      {selected.size > 0 ? (
        <SelectionBar
          count={selected.size}
          all={all}
          selectAll={selectAll}
          deleting={deleting}
          askDelete={() => setConfirming(true)}
          exportSelected={exportSelected}
        />
      ) : null}
      <LiveMessage text={selected.size > 0 ? `${selected.size} selected` : null} />
      {confirming && selected.size > 0 ? (
        // Asks first; the dialog's answer deletes or keeps everything.
        <DeleteJobsDialog
          count={selected.size}
          onConfirm={() => {
            setConfirming(false);
            remove();
          }}
          onCancel={cancelDelete}
        />
      ) : null}
      <JobsReadFailure jobs={jobs} onRetry={refresh} />
      <JobList
        visible={visible}
        empty={empty}
        selected={selected}
        selectAll={selectAll}
        toggle={toggle}
        go={go}
        send={send}
      />
    </div>
  );
}
