import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Input, Label, Select } from "@/components/ui";
import type { Job } from "@/lib/types";
import { useJobs } from "./queries";

const ELLIPSIS = "…";

// An option's text: "{url} ({status}) - {first 8 characters of the id}..." and " [{label}]" when labelled.
export const jobOptionText = (j: Job) => `${j.url}${idPart(j)}${j.label ? ` [${j.label}]` : ""}`;
const idPart = (j: Job) => ` (${j.status}) - ${j.job_id.slice(0, 8)}...`;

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
// view: the URL is cut in its middle first, then the label at its end, then the URL further. Unchanged when
// it fits or when nothing is measured.
export function fitJobOption(j: Job, fits?: (text: string) => boolean): string {
  const whole = jobOptionText(j);
  if (!fits || fits(whole)) return whole;
  const make = (url: string, label: string | null) => `${url}${idPart(j)}${label !== null ? ` [${label}]` : ""}`;
  const url = chars(j.url);
  const label = j.label || null;
  const urlFloor = Math.min(URL_KEPT, url.length);
  const byUrl = (keep: number) => make(cutMiddle(j.url, keep), label);
  if (fits(byUrl(urlFloor))) return byUrl(longest(url.length, byUrl, fits));
  if (label !== null) {
    const byLabel = (keep: number) => make(cutMiddle(j.url, urlFloor), cutEnd(label, keep));
    const keep = longest(chars(label).length, byLabel, fits);
    if (keep > 0) return byLabel(keep);
  }
  const bare = (keep: number) => make(cutMiddle(j.url, keep), null);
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
  const select = useRef<HTMLSelectElement>(null);
  const fits = useFits(select);
  const chosen = jobs.data?.find((j) => j.job_id === value);
  const options = useMemo(
    () =>
      (jobs.data ?? []).map((j) => (
        <option key={j.job_id} value={j.job_id} title={jobOptionText(j)}>
          {fitJobOption(j, fits)}
        </option>
      )),
    [jobs.data, fits],
  );
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <Label>{label}</Label>
      <Select
        ref={select}
        aria-label={label}
        title={chosen ? jobOptionText(chosen) : undefined}
        value={chosen ? value : ""}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">Select a job...</option>
        {options}
      </Select>
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-xs text-muted-foreground">or enter manually</span>
        <Input placeholder="Paste job ID" value={chosen ? "" : value} onChange={(e) => onChange(e.target.value)} />
      </div>
    </div>
  );
}
