import type { SnapshotInput } from "@/lib/types";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions } from "./common";
import { FullPageBox, IMAGE_DEFAULTS, ImageRow, imageOptions, type ImageValues } from "./image";

// The screenshot's image options without Omit background; a batch sends no page options.
export const SNAPSHOT_FIELDS: KindFields<SnapshotInput, ImageValues> = {
  defaults: IMAGE_DEFAULTS,
  Main: ({ values: v, patch, common }) => (
    <>
      {common.viewport}
      <ImageRow values={v} patch={patch} waitUntil={common.waitUntil} />
      <FullPageBox id="snapshot-fullpage" values={v} patch={patch} />
      {common.label}
    </>
  ),
  input(v, url, batch) {
    const out: SnapshotInput = {
      url,
      viewport: { width: v.width, height: v.height },
      screenshotOptions: imageOptions(v),
    };
    return batch ? out : pageOptions(v, out);
  },
};
