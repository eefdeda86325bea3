import { useEffect, useRef, type HTMLAttributes } from "react";

// An outcome (a result card, an error, a result list) that scrolls itself into view when it appears, so that
// it never lands unseen below the fold; at once for a user who asks for less motion.
export function Reveal(props: HTMLAttributes<HTMLDivElement>) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const still = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    ref.current?.scrollIntoView?.({ block: "nearest", behavior: still ? "instant" : "smooth" });
  }, []);
  return <div ref={ref} {...props} />;
}
