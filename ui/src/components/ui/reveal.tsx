import { useEffect, useRef, type HTMLAttributes } from "react";

// An outcome (a result card, an error, a result list) that scrolls itself into view when it appears, so that
// it never lands unseen below the fold.
export function Reveal(props: HTMLAttributes<HTMLDivElement>) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, []);
  return <div ref={ref} {...props} />;
}
