import type { HTMLAttributes } from "react";
import { cn } from "@/lib/utils";
import { BADGE_VARIANTS, statusText, statusVariant, type BadgeVariant } from "@/lib/options";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ variant = "default", className, ...props }: BadgeProps) {
  return (
    <span
      className={cn(
        "inline-flex items-center rounded-md border px-2 py-0.5 text-xs font-medium",
        BADGE_VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}

// A crawl or record status in words, its value as the tooltip.
export function StatusBadge({ status }: { status: string }) {
  return (
    <Badge variant={statusVariant(status)} className="shrink-0 whitespace-nowrap" title={status}>
      {statusText(status)}
    </Badge>
  );
}
