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

// One line of text cut in the middle when it does not fit, so that the distinct end of a URL stays visible:
// only the head gives way, and on a line too narrow even for the end, the end is cut at its start. The whole
// text is its tooltip.
export function MiddleTruncate({ text, className }: { text: string; className?: string }) {
  const [head, end] = splitForMiddleCut(text);
  return (
    <span title={text} className={cn("flex min-w-0 overflow-hidden whitespace-pre", className)}>
      <span className="min-w-0 overflow-hidden text-ellipsis">{head}</span>
      <span className="max-w-full shrink-0 overflow-hidden text-ellipsis [direction:rtl]">
        <span dir="ltr">{end}</span>
      </span>
    </span>
  );
}

// One line of text cut at its end, with the whole text as its tooltip.
export function Truncate({ text, className }: { text: string; className?: string }) {
  return (
    <span title={text} className={cn("min-w-0 truncate", className)}>
      {text}
    </span>
  );
}
