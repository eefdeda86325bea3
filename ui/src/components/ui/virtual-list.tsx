import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Rect,
  type Virtualizer,
} from "@tanstack/react-virtual";
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";

// The nearest ancestor that scrolls vertically (the application's main area), else the document.
function scrollParent(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return p;
  }
  return document.documentElement;
}

// The scrolling area's size; one without a height yet (not laid out) counts as the window's height, so that
// the first rows show rather than none.
const observeArea = (instance: Virtualizer<HTMLElement, Element>, report: (rect: Rect) => void) =>
  observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: window.innerHeight }));

const FOCUSABLE = "a[href], button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex='-1'])";

// How many frames a row that is scrolled to may take to be drawn.
const FRAMES_TO_DRAW = 30;

export interface VirtualListProps {
  count: number;
  // Each row's height before it has been measured, in pixels.
  estimateSize: number;
  // The space between two rows, in pixels.
  gap?: number;
  rowKey: (index: number) => string | number;
  row: (index: number) => ReactNode;
  // Names the list for a screen reader.
  label?: string;
}

// Where the list starts inside the scrolled content, kept current as the content above it changes.
function useScrollMargin(list: RefObject<HTMLDivElement | null>, scroller: RefObject<HTMLElement | null>) {
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const el = list.current!;
    const area = (scroller.current ??= scrollParent(el));
    const update = () => {
      const top = el.getBoundingClientRect().top - area.getBoundingClientRect().top;
      setMargin(Math.round(top + (area === document.documentElement ? 0 : area.scrollTop)));
    };
    update();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(update);
    observer.observe(area);
    if (el.parentElement) observer.observe(el.parentElement);
    return () => observer.disconnect();
  }, [list, scroller]);
  return margin;
}

// Whether the keys go to a control that takes text (a check box takes none).
function takesText(target: HTMLElement) {
  const tag = target.tagName;
  return (
    (tag === "INPUT" && (target as HTMLInputElement).type !== "checkbox") || tag === "TEXTAREA" || tag === "SELECT"
  );
}

// The row a key moves focus to from row `at`, `page` rows a screenful; null for a key that moves nothing.
function movedTo(key: string, at: number, page: number, count: number): number | null {
  const moves: Record<string, number> = {
    ArrowDown: at + 1,
    ArrowUp: at - 1,
    PageDown: at + page,
    PageUp: at - page,
    Home: 0,
    End: count - 1,
  };
  if (!Object.hasOwn(moves, key)) return null;
  return Math.min(count - 1, Math.max(0, moves[key]));
}

// A long list in its scrolling ancestor that renders only the rows in view (and a few around them), each
// measured once shown; every row stays reachable by scrolling and rows keep their order. From a row, the
// keys move focus through the whole list: arrows a row at a time, PageUp and PageDown a screenful, Home and
// End to either end; the row that has focus stays drawn while it is scrolled out of view.
export function VirtualList({ count, estimateSize, gap = 0, rowKey, row, label }: VirtualListProps) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const margin = useScrollMargin(list, scroller);
  const focused = useRef<number | null>(null);

  const rangeExtractor = useCallback((range: Range) => {
    const indexes = defaultRangeExtractor(range);
    const at = focused.current;
    if (at === null || at >= range.count || indexes.includes(at)) return indexes;
    return [...indexes, at].sort((a, b) => a - b);
  }, []);

  const virtualizer = useVirtualizer({
    count,
    estimateSize: () => estimateSize,
    gap,
    overscan: 8,
    scrollMargin: margin,
    getItemKey: rowKey,
    rangeExtractor,
    observeElementRect: observeArea,
    getScrollElement: () => (scroller.current ??= list.current && scrollParent(list.current)),
  });

  const indexOf = (target: EventTarget | null) => {
    const rowEl = target instanceof Element ? target.closest<HTMLElement>("[data-index]") : null;
    return rowEl && list.current?.contains(rowEl) ? Number(rowEl.dataset.index) : null;
  };

  // Scrolls to the row (to either end of the whole area for the first and the last) and gives focus to its
  // first control once it is drawn.
  const focusRow = (index: number) => {
    const area = scroller.current;
    if (area && (index === 0 || index === count - 1)) {
      area.scrollTo({ top: index === 0 ? 0 : area.scrollHeight, behavior: "instant" });
    } else {
      virtualizer.scrollToIndex(index, { align: "auto" });
    }
    let frames = 0;
    const attempt = () => {
      const rowEl = list.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
      const target = rowEl?.querySelector<HTMLElement>(FOCUSABLE);
      if (target) {
        focused.current = index;
        target.focus();
        // Rows measured on the way may have made the list longer.
        if (area && index === count - 1) requestAnimationFrame(() => area.scrollTo({ top: area.scrollHeight }));
      } else if (++frames < FRAMES_TO_DRAW) {
        requestAnimationFrame(attempt);
      }
    };
    attempt();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.metaKey || count === 0) return;
    const at = indexOf(e.target);
    if (at === null || takesText(e.target as HTMLElement)) return;
    const area = scroller.current;
    const page = Math.max(1, Math.floor((area?.clientHeight ?? window.innerHeight) / (estimateSize + gap)) - 1);
    const target = movedTo(e.key, at, page, count);
    if (target === null) return;
    e.preventDefault();
    if (target !== at) focusRow(target);
  };

  return (
    <div
      ref={list}
      role="list"
      aria-label={label}
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        focused.current = indexOf(e.target);
      }}
      onBlur={(e) => {
        if (!list.current?.contains(e.relatedTarget as Node | null)) focused.current = null;
      }}
    >
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          role="listitem"
          aria-setsize={count}
          aria-posinset={item.index + 1}
          data-index={item.index}
          ref={virtualizer.measureElement}
          className="absolute top-0 left-0 w-full"
          style={{ transform: `translateY(${item.start - margin}px)` }}
        >
          {row(item.index)}
        </div>
      ))}
    </div>
  );
}
