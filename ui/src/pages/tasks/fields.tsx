// Controls shared by the task forms.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useId, type ReactNode } from "react";
import { Card, CardContent, CardHeader, CardTitle, Checkbox, Field, Input, Select } from "@/components/ui";
import { WAIT_UNTIL_OPTIONS } from "@/lib/options";
import type { Setter } from "./pageTask";

// The id of the task form on the New Task page. The page's URL field belongs to it, so that Enter there
// submits the form as its button does.
export const TASK_FORM_ID = "task-form";

export function TextField({
  id,
  label,
  hint,
  placeholder,
  value,
  onChange,
}: {
  id: string;
  label: string;
  hint?: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <Field id={id} label={label} hint={hint}>
      <Input id={id} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

type BooleanKey<V> = { [K in keyof V]: V[K] extends boolean ? K : never }[keyof V];

// A check box that turns one of the form's boolean values over.
export function BoxField<V>({
  id,
  label,
  values,
  set,
  name,
}: {
  id: string;
  label: string;
  values: V;
  set: Setter<V>;
  name: BooleanKey<V>;
}) {
  return (
    <Checkbox
      id={id}
      label={label}
      checked={values[name] as boolean}
      onChange={(e) => set(name)(e.target.checked as V[BooleanKey<V>])}
    />
  );
}

export interface ViewportFieldsProps {
  width: number;
  height: number;
  onWidthChange: (width: number) => void;
  onHeightChange: (height: number) => void;
}

export function ViewportFields({ width, height, onWidthChange, onHeightChange }: ViewportFieldsProps) {
  return (
    <div className="grid grid-cols-1 gap-4 @xs:grid-cols-2">
      <Field id="vp-width" label="Width">
        <Input
          id="vp-width"
          type="number"
          min={100}
          max={3840}
          step={1}
          value={width}
          onChange={(e) => onWidthChange(Number(e.target.value))}
        />
      </Field>
      <Field id="vp-height" label="Height">
        <Input
          id="vp-height"
          type="number"
          min={100}
          max={2160}
          step={1}
          value={height}
          onChange={(e) => onHeightChange(Number(e.target.value))}
        />
      </Field>
    </div>
  );
}

export function SliderField({
  id,
  label,
  min,
  max,
  step,
  value,
  onChange,
}: {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <Field id={id} label={label}>
      <input
        id={id}
        type="range"
        className="w-full cursor-pointer accent-primary"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </Field>
  );
}

export function OptionSelect({
  id,
  value,
  options,
  onChange,
}: {
  id: string;
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
}) {
  return (
    <Select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </Select>
  );
}

export function WaitUntilField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <Field id="wait-until" label="Wait Until">
      <OptionSelect id="wait-until" value={value} options={WAIT_UNTIL_OPTIONS} onChange={onChange} />
    </Field>
  );
}

// The "Advanced Options" toggle and, while open, its card. The form holds the open flag, so that it outlives
// a switch to batch mode, where the section is not drawn.
export function AdvancedSection({
  open,
  onToggle,
  children,
}: {
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  const Icon = open ? ChevronDown : ChevronRight;
  const id = useId();
  return (
    <>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={id}
        className="flex w-fit cursor-pointer items-center gap-1 text-sm text-muted-foreground hover:text-foreground"
        onClick={onToggle}
      >
        <Icon className="h-4 w-4" />
        Advanced Options
      </button>
      {open ? (
        <Card id={id}>
          <CardHeader>
            <CardTitle>Advanced Options</CardTitle>
          </CardHeader>
          <CardContent className="flex flex-col gap-4">{children}</CardContent>
        </Card>
      ) : null}
    </>
  );
}
