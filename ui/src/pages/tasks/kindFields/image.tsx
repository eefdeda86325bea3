// The image options of the screenshot and snapshot kinds.
import type { ReactNode } from "react";
import { Checkbox, Field } from "@/components/ui";
import { IMAGE_FORMATS } from "@/lib/options";
import type { ScreenshotOptionsInput } from "@/lib/types";
import { OptionSelect, SliderField } from "@/pages/tasks/fields";

export interface ImageValues {
  format: string;
  quality: number;
  fullPage: boolean;
}

export const IMAGE_DEFAULTS: ImageValues = { format: "png", quality: 80, fullPage: false };

// "fullPage" when checked; "format" and "quality" unless the format is png (a quality of 0 is sent).
export function imageOptions(v: ImageValues): ScreenshotOptionsInput {
  const out: ScreenshotOptionsInput = {};
  if (v.fullPage) out.fullPage = true;
  if (v.format !== "png") {
    out.format = v.format;
    out.quality = v.quality;
  }
  return out;
}

interface ImageProps {
  values: ImageValues;
  patch: (change: Partial<ImageValues>) => void;
}

// Format, Quality (unless png) and Wait Until in one row.
export function ImageRow({ values: v, patch, waitUntil }: ImageProps & { waitUntil: ReactNode }) {
  return (
    <div className="grid grid-cols-1 gap-4 @md:grid-cols-3">
      <Field id="image-format" label="Format">
        <OptionSelect
          id="image-format"
          value={v.format}
          options={IMAGE_FORMATS}
          onChange={(format) => patch({ format })}
        />
      </Field>
      {v.format !== "png" ? (
        <SliderField
          id="quality"
          label={`Quality (${v.quality})`}
          min={0}
          max={100}
          step={1}
          value={v.quality}
          onChange={(quality) => patch({ quality })}
        />
      ) : null}
      {waitUntil}
    </div>
  );
}

export function FullPageBox({ id, values: v, patch }: ImageProps & { id: string }) {
  return (
    <Checkbox id={id} label="Full page" checked={v.fullPage} onChange={(e) => patch({ fullPage: e.target.checked })} />
  );
}
