// Choices of one among a few, as radio groups: the tiles of a choice grid and a two- or three-part switch.
// Each choice is a native radio button drawn as its label, so Tab reaches the group, the arrow keys move
// the choice and a screen reader hears the group, the choice and whether it is chosen.
import { useId, type ComponentType, type ReactNode } from "react";
import { cn } from "@/lib/utils";

export interface TileInfo {
  label: string;
  description: string;
  icon: ComponentType<{ className?: string }>;
}

// One tile of a choice grid: icon, label and description, the chosen one in the primary colour. The tiles
// of one grid share `name`.
export function Tile({
  info,
  name,
  selected,
  onClick,
}: {
  info: TileInfo;
  name: string;
  selected: boolean;
  onClick: () => void;
}) {
  const id = useId();
  const Icon = info.icon;
  return (
    <label
      className={cn(
        "flex min-w-0 cursor-pointer flex-col items-center gap-2 rounded-lg border p-4 text-center transition-colors",
        selected
          ? "border-primary bg-primary/10 text-primary"
          : "border-border text-muted-foreground hover:border-foreground/40 hover:text-foreground",
      )}
    >
      <input
        type="radio"
        name={name}
        className="sr-only"
        checked={selected}
        onChange={onClick}
        aria-labelledby={`${id}-label`}
        aria-describedby={`${id}-description`}
      />
      <Icon className="h-6 w-6 shrink-0" />
      <span id={`${id}-label`} className="text-sm font-medium break-words">
        {info.label}
      </span>
      <span id={`${id}-description`} className="text-xs break-words">
        {info.description}
      </span>
    </label>
  );
}

// The grid that holds a choice's tiles, named for a screen reader; its columns follow the room it has.
export function TileGrid({ label, children }: { label: string; children: ReactNode }) {
  return (
    <fieldset className="m-0 min-w-0 border-0 p-0">
      <legend className="sr-only">{label}</legend>
      <div className="grid grid-cols-1 gap-3 @2xs:grid-cols-2 @md:grid-cols-3 @xl:grid-cols-4">{children}</div>
    </fieldset>
  );
}

// A switch between a few values, the chosen part in the primary colour.
export function Segmented<T extends string>({
  label,
  value,
  options,
  onChange,
  size = "md",
}: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  size?: "sm" | "md";
}) {
  const name = useId();
  return (
    <fieldset className="m-0 flex min-w-0 shrink-0 overflow-hidden rounded-md border border-input p-0 text-sm">
      <legend className="sr-only">{label}</legend>
      {options.map(([option, text]) => {
        const active = option === value;
        return (
          <label
            key={option}
            className={cn(
              "cursor-pointer",
              size === "sm" ? "px-3 py-1 text-xs" : "px-3 py-1",
              active ? "bg-primary text-primary-foreground" : "text-muted-foreground hover:text-foreground",
            )}
          >
            <input type="radio" name={name} className="sr-only" checked={active} onChange={() => onChange(option)} />
            {text}
          </label>
        );
      })}
    </fieldset>
  );
}
