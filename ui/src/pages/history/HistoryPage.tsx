import { ChevronRight, List } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import {
  Badge,
  Button,
  buttonClasses,
  Input,
  LiveMessage,
  MiddleTruncate,
  ReadFailure,
  ScreenHeading,
  StatusBadge,
  VirtualList,
} from "@/components/ui";
import { filterHistory, HISTORY_FILTERS, HISTORY_TYPES, lowerUrls, type HistoryRow, type HistoryType } from "./history";
import { useMergedHistory } from "./queries";

export function HistoryTypeBadge({ type }: { type: HistoryType }) {
  const { label, variant, icon: Icon } = HISTORY_TYPES[type];
  return (
    <Badge variant={variant} className="gap-1">
      <Icon className="h-3 w-3" />
      {label}
    </Badge>
  );
}

// A row opens its crawl job, or the entry's detail with the row handed over; a link, so that it takes focus
// and opens on Enter.
const HistoryRowCard = memo(function HistoryRowCard({ row }: { row: HistoryRow }) {
  const crawl = row.type === "crawl";
  return (
    <Link
      to={crawl ? `/jobs/${row.id}` : "/history/detail"}
      state={crawl ? undefined : { item: row }}
      data-history-row=""
      className="flex cursor-pointer flex-wrap items-center justify-between gap-x-4 gap-y-2 rounded-lg border bg-card p-4 text-card-foreground hover:border-primary/30"
    >
      {/* On a narrow line the status goes under the row's text, which keeps the whole line. */}
      <div className="flex min-w-0 flex-1 basis-48 flex-col gap-1">
        <MiddleTruncate text={row.url} />
        <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
          <span className="text-xs whitespace-nowrap text-muted-foreground">{row.timestamp}</span>
          <HistoryTypeBadge type={row.type} />
        </div>
      </div>
      <div className="ml-auto flex shrink-0 flex-wrap items-center justify-end gap-2">
        <StatusBadge status={row.status} />
        <ChevronRight className="h-4 w-4" aria-hidden="true" />
      </div>
    </Link>
  );
});

// The rows' URLs in lower case for the URL filter, made once per merged list: when the browser is idle
// after the rows are shown, or at once if the filter is used before that. Each keystroke then only searches.
function useLowerUrls(items: readonly HistoryRow[]) {
  const made = useRef<{ items: readonly HistoryRow[]; lower: readonly string[] } | null>(null);
  const lower = useCallback(() => {
    if (made.current?.items !== items) made.current = { items, lower: lowerUrls(items) };
    return made.current.lower;
  }, [items]);
  useEffect(() => {
    if (typeof requestIdleCallback !== "function") return;
    const idle = requestIdleCallback(() => lower());
    return () => cancelIdleCallback(idle);
  }, [lower]);
  return lower;
}

export function HistoryPage() {
  const { items, isLoading, failures, retry } = useMergedHistory();
  const [type, setType] = useState("all");
  const [urlFilter, setUrlFilter] = useState("");
  const lower = useLowerUrls(items);
  const rows = useMemo(
    () => filterHistory(items, type, urlFilter, urlFilter ? lower() : undefined),
    [items, type, urlFilter, lower],
  );
  const heading = <ScreenHeading>History</ScreenHeading>;

  if (isLoading) {
    return (
      <div className="flex flex-col gap-4">
        {heading}
        <p className="text-muted-foreground">Loading history...</p>
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center justify-between gap-4">
        {heading}
        {/* The sidebar has no entry for the crawl jobs; their own page is reached from here. */}
        <Link to="/jobs" className={buttonClasses("outline", "sm")}>
          <List className="h-4 w-4" />
          Crawl Jobs
        </Link>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {HISTORY_FILTERS.map(([value, label]) => (
          <Button
            key={value}
            size="sm"
            aria-pressed={type === value}
            variant={type === value ? "default" : "outline"}
            onClick={() => setType(value)}
          >
            {label}
          </Button>
        ))}
        <Input
          className="min-w-[200px] flex-1"
          aria-label="Filter by URL"
          placeholder="Filter by URL..."
          value={urlFilter}
          onChange={(e) => setUrlFilter(e.target.value)}
        />
      </div>
      <LiveMessage text={urlFilter || type !== "all" ? `${rows.length} of ${items.length} items shown` : null} />
      <ReadFailure
        title={items.length > 0 ? "Some of the history could not be read." : "The history could not be read."}
        failures={failures}
        onRetry={retry}
      />
      {rows.length === 0 ? (
        items.length > 0 ? (
          <p className="text-sm text-muted-foreground">No items match your filters.</p>
        ) : failures.length > 0 ? null : (
          <p className="text-sm text-muted-foreground">No history yet. Run any task to see history here.</p>
        )
      ) : (
        <VirtualList
          label="History"
          count={rows.length}
          estimateSize={82}
          gap={16}
          rowKey={(i) => i}
          row={(i) => <HistoryRowCard row={rows[i]} />}
        />
      )}
    </div>
  );
}
