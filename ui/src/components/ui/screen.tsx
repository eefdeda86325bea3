// The heading of a screen: its one h1, the document's title while it is shown, and where focus goes when
// the user arrives at the screen, so that a screen reader starts reading there.
import { useEffect, useRef, type ReactNode } from "react";
import { cn } from "@/lib/utils";

export const PRODUCT_NAME = "Quivermantle";

export function screenTitle(title: string): string {
  return title ? `${title} - ${PRODUCT_NAME}` : PRODUCT_NAME;
}

export function ScreenHeading({
  children,
  title,
  className,
}: {
  children: ReactNode;
  // The document's title when the heading is not a plain text.
  title?: string;
  className?: string;
}) {
  const heading = useRef<HTMLHeadingElement>(null);
  const text = title ?? (typeof children === "string" ? children : "");
  useEffect(() => {
    document.title = screenTitle(text);
  }, [text]);
  // A screen is drawn anew when the user goes to it, and so is its heading.
  useEffect(() => {
    heading.current?.focus({ preventScroll: true });
  }, []);
  return (
    <h1 ref={heading} tabIndex={-1} className={cn("text-2xl font-bold focus-visible:outline-none", className)}>
      {children}
    </h1>
  );
}
