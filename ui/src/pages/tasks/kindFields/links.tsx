import type { LinksInput } from "@/lib/types";
import { BoxField } from "@/pages/tasks/fields";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions, ViewportWaitLabel } from "./common";

export const LINKS_FIELDS: KindFields<LinksInput, { visibleLinksOnly: boolean; excludeExternalLinks: boolean }> = {
  defaults: { visibleLinksOnly: false, excludeExternalLinks: false },
  Main: ({ values: v, set, common }) => (
    <>
      <div className="flex flex-wrap gap-x-6 gap-y-2">
        <BoxField id="visible-only" label="Visible links only" values={v} set={set} name="visibleLinksOnly" />
        <BoxField
          id="exclude-external"
          label="Exclude external links"
          values={v}
          set={set}
          name="excludeExternalLinks"
        />
      </div>
      <ViewportWaitLabel common={common} />
    </>
  ),
  input(v, url) {
    const out: LinksInput = { url };
    if (v.visibleLinksOnly) out.visibleLinksOnly = true;
    if (v.excludeExternalLinks) out.excludeExternalLinks = true;
    out.viewport = { width: v.width, height: v.height };
    return pageOptions(v, out);
  },
};
