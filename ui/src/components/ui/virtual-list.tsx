import { observeElementRect, useVirtualizer, type Rect, type Virtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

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

export interface VirtualListProps {
  count: number;
  // Each row's height before it has been measured, in pixels.
  estimateSize: number;
  // The space between two rows, in pixels.
  gap?: number;
  rowKey: (index: number) => string | number;
  row: (index: number) => ReactNode;
}

// A long list in its scrolling ancestor that renders only the rows in view (and a few around them), each
// measured once shown; every row stays reachable by scrolling and rows keep their order.
export function VirtualList({ count, estimateSize, gap = 0, rowKey, row }: VirtualListProps) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // Where the list starts inside the scrolled content, kept current as the content above it changes.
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
  }, []);

  const virtualizer = useVirtualizer({
    count,
    estimateSize: () => estimateSize,
    gap,
    overscan: 8,
    scrollMargin: margin,
    getItemKey: rowKey,
    observeElementRect: observeArea,
    getScrollElement: () => (scroller.current ??= list.current && scrollParent(list.current)),
  });

  return (
    <div ref={list} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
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
