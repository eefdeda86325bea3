import type { ComponentType } from "react";
import { cn } from "@/lib/utils";

export interface TileInfo {
  label: string;
  description: string;
  icon: ComponentType<{ className?: string }>;
}

// A tile of a choice grid: icon, label and description, the selected one in the primary colour.
export function Tile({ info, selected, onClick }: { info: TileInfo; selected: boolean; onClick: () => void }) {
  const Icon = info.icon;
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={cn(
        "flex cursor-pointer flex-col items-center gap-2 rounded-lg border p-4 text-center transition-colors",
        selected
          ? "border-primary bg-primary/10 text-primary"
          : "border-border text-muted-foreground hover:border-foreground/40 hover:text-foreground",
      )}
    >
      <Icon className="h-6 w-6" />
      <span className="text-sm font-medium">{info.label}</span>
      <span className="text-xs">{info.description}</span>
    </button>
  );
}
