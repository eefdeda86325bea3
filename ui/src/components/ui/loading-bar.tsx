import { LoaderCircle } from "lucide-react";
import type { HTMLAttributes } from "react";
import { cn } from "@/lib/utils";

export interface LoadingBarProps extends HTMLAttributes<HTMLDivElement> {
  loading: boolean;
  label?: string;
  // Percent, 0 to 100; not clamped.
  progress?: number;
}

export function LoadingBar({ loading, label, progress, className, ...props }: LoadingBarProps) {
  if (!loading) return null;
  return (
    <div className={cn("rounded-lg bg-muted p-4", className)} {...props}>
      <div className="flex items-center gap-3">
        <LoaderCircle className="h-4 w-4 animate-spin text-primary" />
        <div className="flex flex-1 flex-col gap-2">
          <span className="text-sm">{label || "Loading..."}</span>
          {progress !== undefined ? (
            <div className="h-1.5 w-full overflow-hidden rounded-full bg-background" role="progressbar">
              <div
                className="h-full rounded-full bg-primary transition-all duration-300"
                style={{ width: `${progress}%` }}
              />
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
