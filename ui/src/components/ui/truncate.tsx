// Texts kept to one line. A text that fits is drawn whole, in one piece, isolated from the text around it,
// so that right-to-left characters keep their order; only one that does not fit is cut.
import { useLayoutEffect, useRef, useState } from "react";
import { cn } from "@/lib/utils";

// How many characters at the end of a cut text always stay in view.
const KEPT_END = 20;

// The parts of a text cut in the middle: the head (cut short when the line is too narrow) and the end, which
// stays whole. Characters are counted in code points, so no character is split.
export function splitForMiddleCut(text: string, kept = KEPT_END): [string, string] {
  const chars = Array.from(text);
  const end = Math.min(kept, Math.floor(chars.length / 2));
  return [chars.slice(0, chars.length - end).join(""), chars.slice(chars.length - end).join("")];
}

// The parts of a URL cut to fit: its scheme and host, which stay, and its path (with query and fragment)
// split for a middle cut. A text that is no URL has no host part.
export function splitUrlForCut(text: string): [string, string, string] {
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]*)([\s\S]*)$/i.exec(text);
  const [host, rest] = m ? [m[1], m[2]] : ["", text];
  return [host, ...splitForMiddleCut(rest)];
}

type Mode = "whole" | "cut" | "tight" | "stacked";

// The mode a text needs, from the widths of the parts drawn in the mode it is in. Going back to a roomier
// mode asks for a little to spare, so that rounding never makes it flip to and fro. Stacked, the text takes
// the whole line and its parts a line each, so the room that the tight mode needs is the one it was left
// for.
function nextMode(mode: Mode, outer: HTMLElement, stackNeed: { current: number }): Mode {
  const room = outer.clientWidth;
  const widths = Array.from(outer.children, (c) => c.scrollWidth);
  if (mode === "whole") return widths[0] > room ? "cut" : "whole";
  if (mode === "cut") {
    const [host, head, end] = widths;
    if (host + head + end + 2 <= room) return "whole";
    return host + end > room ? "tight" : "cut";
  }
  if (mode === "tight") {
    const [host, end] = widths;
    if (host + end + 2 <= room) return "cut";
    if (host <= room) return "tight";
    stackNeed.current = host + 2;
    return "stacked";
  }
  return stackNeed.current <= room ? "tight" : "stacked";
}

// One observer for every cut text; each element's check runs when its box changes.
const checks = new WeakMap<Element, () => void>();
let observer: ResizeObserver | null | undefined;
function watch(el: Element, check: () => void): () => void {
  if (observer === undefined) {
    observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            for (const entry of entries) checks.get(entry.target)?.();
          });
  }
  if (!observer) return () => {};
  checks.set(el, check);
  observer.observe(el);
  return () => {
    checks.delete(el);
    observer?.unobserve(el);
  };
}

// One line of a URL (or any text) that keeps what tells it apart: drawn whole when it fits; else the path
// is cut in its middle, so that the host and the last characters stay; on a line too narrow for both, the
// host stays and the end is cut at its start; on one too narrow for the host, the host (wrapped) and the end
// take a line each. The whole text is its tooltip.
export function MiddleTruncate({ text, className }: { text: string; className?: string }) {
  const outer = useRef<HTMLSpanElement>(null);
  const [mode, setMode] = useState<Mode>("whole");
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const stackNeed = useRef(0);
  // A new text is measured afresh, from whole.
  const [measured, setMeasured] = useState(text);
  if (measured !== text) {
    setMeasured(text);
    setMode("whole");
  }
  useLayoutEffect(() => {
    const el = outer.current!;
    const check = () => {
      const next = nextMode(modeRef.current, el, stackNeed);
      if (next !== modeRef.current) setMode(next);
    };
    check();
    return watch(el, check);
  }, [text, mode]);
  const [host, head, end] = mode === "whole" ? [text, "", ""] : splitUrlForCut(text);
  const stacked = mode === "stacked";
  return (
    <span
      ref={outer}
      title={text}
      dir="auto"
      className={cn("flex min-w-0 overflow-hidden whitespace-pre", stacked && "w-full flex-wrap", className)}
      data-cut={mode === "whole" ? undefined : mode}
    >
      {mode === "whole" ? (
        <span className="min-w-0 overflow-hidden text-ellipsis">{text}</span>
      ) : (
        <>
          <span
            className={cn(
              "shrink-0",
              stacked ? "max-w-full break-all whitespace-normal" : "overflow-hidden text-ellipsis",
              mode === "tight" && "max-w-full",
            )}
          >
            {host}
          </span>
          {mode === "cut" ? <span className="min-w-0 overflow-hidden text-ellipsis">{head}</span> : null}
          <span
            className={cn(
              "overflow-hidden text-ellipsis [direction:rtl]",
              mode === "cut" ? "max-w-full shrink-0" : "min-w-0 shrink",
              stacked && "basis-full text-left",
            )}
          >
            {/* On its own line, the end says that the path before it is left out. */}
            <span dir="ltr">
              {stacked && head ? "…" : ""}
              {end}
            </span>
          </span>
        </>
      )}
    </span>
  );
}

// One line of text cut at its end, with the whole text (or `title`) as its tooltip.
export function Truncate({ text, title, className }: { text: string; title?: string; className?: string }) {
  return (
    <span title={title ?? text} dir="auto" className={cn("min-w-0 truncate", className)}>
      {text}
    </span>
  );
}
