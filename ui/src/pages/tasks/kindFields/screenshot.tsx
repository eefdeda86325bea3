import type { ScreenshotInput } from "@/lib/types";
import { BoxField, TextField } from "@/pages/tasks/fields";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions } from "./common";
import { FullPageBox, IMAGE_DEFAULTS, ImageRow, imageOptions, type ImageValues } from "./image";

interface ScreenshotValues extends ImageValues {
  omitBackground: boolean;
  selector: string;
  waitForSelector: string;
}

// Only screenshots have Omit background, a CSS Selector and Wait for Selector; a batch sends none of the
// single-mode keys.
export const SCREENSHOT_FIELDS: KindFields<ScreenshotInput, ScreenshotValues> = {
  defaults: { ...IMAGE_DEFAULTS, omitBackground: false, selector: "", waitForSelector: "" },
  Main: ({ values: v, set, patch, single, common }) => (
    <>
      {common.viewport}
      <ImageRow values={v} patch={patch} waitUntil={common.waitUntil} />
      <div className="flex flex-wrap gap-x-6 gap-y-2">
        <FullPageBox id="fullpage" values={v} patch={patch} />
        {single ? <BoxField id="omitbg" label="Omit background" values={v} set={set} name="omitBackground" /> : null}
      </div>
      {common.label}
    </>
  ),
  Advanced: ({ values: v, set, common }) => (
    <>
      <div className="grid grid-cols-1 gap-4 @xs:grid-cols-2">
        <TextField
          id="css-selector"
          label="CSS Selector"
          placeholder="#main-content"
          value={v.selector}
          onChange={set("selector")}
        />
        <TextField
          id="wait-selector"
          label="Wait for Selector"
          placeholder=".loaded"
          value={v.waitForSelector}
          onChange={set("waitForSelector")}
        />
      </div>
      {common.userAgent}
    </>
  ),
  input(v, url, batch) {
    const screenshotOptions = imageOptions(v);
    if (!batch && v.omitBackground) screenshotOptions.omitBackground = true;
    const out: ScreenshotInput = { url, viewport: { width: v.width, height: v.height }, screenshotOptions };
    if (batch) return out;
    if (v.selector) out.selector = v.selector;
    if (v.waitForSelector) out.waitForSelector = { selector: v.waitForSelector };
    return pageOptions(v, out);
  },
};
