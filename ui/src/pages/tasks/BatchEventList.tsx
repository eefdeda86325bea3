// The batch crawl's events, one row each in arrival order, in a box that follows the newest row unless the
// user has scrolled up to read an earlier one.
import { useLayoutEffect, useRef } from "react";
import { MiddleTruncate, StatusBadge, Truncate } from "@/components/ui";
import { friendlyError } from "@/lib/errors";
import type { BatchProgressEvent } from "@/lib/types";
import { batchEventLabel, waitText } from "./crawl";

// How close to the end (in pixels) still counts as following it.
const AT_END_SLACK = 8;

export function BatchEventList({ events }: { events: readonly BatchProgressEvent[] }) {
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    const el = box.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [events.length]);
  const onScroll = () => {
    const el = box.current;
    if (el) following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_SLACK;
  };
  return (
    <div
      ref={box}
      onScroll={onScroll}
      role="log"
      aria-label="Batch crawl events"
      tabIndex={0}
      className="max-h-64 overflow-y-auto rounded-md font-mono text-xs"
      data-testid="batch-events"
    >
      {events.map((e, i) => (
        <div key={i} className="flex min-w-0 flex-wrap items-center gap-x-2 py-0.5 @md:flex-nowrap">
          <span className="w-32 shrink-0 text-muted-foreground" title={e.type}>
            {batchEventLabel(e.type)}
          </span>
          {e.type === "urls_found" && e.count !== undefined ? (
            <span className="shrink-0">
              {e.count} URL{e.count === 1 ? "" : "s"}
            </span>
          ) : null}
          {e.url ? <MiddleTruncate text={e.url} /> : null}
          {e.job_id ? <code className="shrink-0 rounded bg-muted px-1">{e.job_id.slice(0, 8)}</code> : null}
          {e.status ? <StatusBadge status={e.status} /> : null}
          {e.page_count !== undefined ? (
            <span className="shrink-0 text-muted-foreground">{e.page_count} pages</span>
          ) : null}
          {e.error ? <Truncate text={friendlyError(e.error)} title={e.error} className="text-red-500" /> : null}
          {waitText(e) ? <span className="shrink-0">{waitText(e)}</span> : null}
        </div>
      ))}
    </div>
  );
}
