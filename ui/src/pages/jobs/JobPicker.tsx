import { useEffect, useId, useMemo, useRef, useState, type RefObject } from "react";
import { Input, Label, Select } from "@/components/ui";
import { collate } from "@/lib/collate";
import { statusText } from "@/lib/options";
import type { Job } from "@/lib/types";
import { useJobs } from "./queries";

const ELLIPSIS = "…";

// An option's text: "{url} ({status in words}) - {first 8 characters of the id}..." and " [{label}]" when
// labelled.
export const jobOptionText = (j: Job) => `${j.url}${idPart(j)}${j.label ? ` [${j.label}]` : ""}`;
const idPart = (j: Job) => ` (${statusText(j.status)}) - ${j.job_id.slice(0, 8)}...`;

// Characters of the URL kept, at least, before the label is cut.
const URL_KEPT = 24;

const chars = (text: string) => Array.from(text);
// The text cut in its middle to `keep` characters and an ellipsis.
const cutMiddle = (text: string, keep: number) => {
  const c = chars(text);
  if (keep >= c.length) return text;
  const head = Math.ceil(keep / 2);
  return c.slice(0, head).join("") + ELLIPSIS + c.slice(c.length - (keep - head)).join("");
};
// A URL cut to `keep` characters: its scheme and host kept and its path cut to its last characters, or,
// with too little room for the host, cut in its middle.
const cutUrl = (url: string, keep: number) => {
  const c = chars(url);
  if (keep >= c.length) return url;
  const host = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i.exec(url)?.[0] ?? "";
  const hostLength = chars(host).length;
  if (!host || keep < hostLength + 2) return cutMiddle(url, keep);
  const tail = keep - hostLength - 1;
  return host + ELLIPSIS + c.slice(c.length - tail).join("");
};

// The text cut at its end to `keep` characters and an ellipsis.
const cutEnd = (text: string, keep: number) => {
  const c = chars(text);
  return keep >= c.length ? text : c.slice(0, keep).join("") + ELLIPSIS;
};

// The longest `keep` from 0 to `most` for which `fits(make(keep))`; 0 when none fits.
function longest(most: number, make: (keep: number) => string, fits: (text: string) => boolean): number {
  let low = 0;
  let high = most;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(make(mid))) low = mid;
    else high = mid - 1;
  }
  return low;
}

// The option's text fitted to what the select shows on its one line, so that the status and the id stay in
// view: the URL's path is cut first (its host stays), then the label at its end, then the URL further.
// Unchanged when it fits or when nothing is measured.
export function fitJobOption(j: Job, fits?: (text: string) => boolean): string {
  const whole = jobOptionText(j);
  if (!fits || fits(whole)) return whole;
  const make = (url: string, label: string | null) => `${url}${idPart(j)}${label !== null ? ` [${label}]` : ""}`;
  const url = chars(j.url);
  const label = j.label || null;
  const urlFloor = Math.min(URL_KEPT, url.length);
  const byUrl = (keep: number) => make(cutUrl(j.url, keep), label);
  if (fits(byUrl(urlFloor))) return byUrl(longest(url.length, byUrl, fits));
  if (label !== null) {
    const byLabel = (keep: number) => make(cutUrl(j.url, urlFloor), cutEnd(label, keep));
    const keep = longest(chars(label).length, byLabel, fits);
    if (keep > 0) return byLabel(keep);
  }
  const bare = (keep: number) => make(cutUrl(j.url, keep), null);
  return bare(longest(urlFloor, bare, fits));
}

let measuring: CanvasRenderingContext2D | null | undefined;

// Whether a text fits on the select's one line, measured in its own font; undefined until the select has a
// width, and where text cannot be measured.
function useFits(select: RefObject<HTMLSelectElement | null>) {
  const [box, setBox] = useState<{ room: number; font: string } | null>(null);
  useEffect(() => {
    const el = select.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const style = getComputedStyle(el);
      // The width less the padding, which holds the drop-down arrow.
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const font = style.font || `${style.fontSize} ${style.fontFamily}`;
      setBox((old) => (old && old.room === room && old.font === font ? old : { room, font }));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [select]);
  return useMemo(() => {
    if (!box || box.room <= 0) return undefined;
    if (measuring === undefined) measuring = document.createElement("canvas").getContext("2d");
    const context = measuring;
    if (!context) return undefined;
    return (text: string) => {
      context.font = box.font;
      return context.measureText(text).width <= box.room;
    };
  }, [box]);
}

// The jobs newest first (by their start; of equal starts, the one added later first).
export function newestJobsFirst(jobs: readonly Job[]): Job[] {
  return jobs
    .map((job, at) => ({ job, at }))
    .sort((a, b) => collate(b.job.started_at ?? "", a.job.started_at ?? "") || b.at - a.at)
    .map(({ job }) => job);
}

// The jobs whose URL, label, id or status holds the filter text (letter case ignored); the chosen one stays.
export function filterPickerJobs(jobs: readonly Job[], filter: string, chosen: string): readonly Job[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return jobs;
  return jobs.filter(
    (j) =>
      j.job_id === chosen ||
      [j.url, j.label ?? "", j.job_id, statusText(j.status)].some((text) => text.toLowerCase().includes(needle)),
  );
}

export function JobPicker({
  value,
  onChange,
  label = "Job",
}: {
  value: string;
  onChange: (id: string) => void;
  label?: string;
}) {
  const jobs = useJobs();
  const id = useId();
  const [filter, setFilter] = useState("");
  const select = useRef<HTMLSelectElement>(null);
  const fits = useFits(select);
  const chosen = jobs.data?.find((j) => j.job_id === value);
  const ordered = useMemo(() => newestJobsFirst(jobs.data ?? []), [jobs.data]);
  const shown = useMemo(() => filterPickerJobs(ordered, filter, value), [ordered, filter, value]);
  const options = useMemo(
    () =>
      shown.map((j) => (
        <option key={j.job_id} value={j.job_id} title={jobOptionText(j)}>
          {fitJobOption(j, fits)}
        </option>
      )),
    [shown, fits],
  );
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <Label htmlFor={`${id}-select`}>{label}</Label>
      <Input
        type="search"
        aria-label={`Filter the jobs of ${label}`}
        placeholder="Filter jobs by URL, label or ID..."
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <Select
        ref={select}
        id={`${id}-select`}
        title={chosen ? jobOptionText(chosen) : undefined}
        value={chosen ? value : ""}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">
          {filter.trim() && shown.length === 0 ? "No job matches the filter" : "Select a job..."}
        </option>
        {options}
      </Select>
      <div className="flex flex-wrap items-center gap-2">
        <label htmlFor={`${id}-manual`} className="shrink-0 text-xs text-muted-foreground">
          or enter manually
        </label>
        <Input
          id={`${id}-manual`}
          className="min-w-0 flex-1 basis-40"
          placeholder="Paste job ID"
          value={chosen ? "" : value}
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
    </div>
  );
}
