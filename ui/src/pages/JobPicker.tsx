import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { Input, Label, Select } from "../components/ui";
import { useJobs } from "../lib/queries";
import type { Job } from "../lib/types";

const ELLIPSIS = "…";

export const jobOptionSuffix = (j: Job) => ` (${j.status}) - ${j.job_id.slice(0, 8)}...${j.label ? ` [${j.label}]` : ""}`;
export const jobOptionText = (j: Job) => j.url + jobOptionSuffix(j);

// The URL cut in its middle to the longest form with which `fits` accepts the whole option text, so that
// the job id after it stays visible; the URL unchanged when it fits or when nothing is measured.
export function fitUrl(url: string, suffix: string, fits?: (text: string) => boolean): string {
  if (!fits || fits(url + suffix)) return url;
  const chars = Array.from(url);
  const cut = (keep: number) => {
    const head = Math.ceil(keep / 2);
    return chars.slice(0, head).join("") + ELLIPSIS + chars.slice(chars.length - (keep - head)).join("");
  };
  let low = 0;
  let high = chars.length - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(cut(mid) + suffix)) low = mid;
    else high = mid - 1;
  }
  return cut(low);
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
      // The width less the padding and the drop-down arrow.
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 24;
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

export function JobPicker({ value, onChange, label = "Job" }: { value: string; onChange: (id: string) => void; label?: string }) {
  const jobs = useJobs();
  const select = useRef<HTMLSelectElement>(null);
  const fits = useFits(select);
  const chosen = jobs.data?.find((j) => j.job_id === value);
  const options = useMemo(
    () =>
      (jobs.data ?? []).map((j) => {
        const suffix = jobOptionSuffix(j);
        return (
          <option key={j.job_id} value={j.job_id} title={j.url + suffix}>
            {fitUrl(j.url, suffix, fits) + suffix}
          </option>
        );
      }),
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
