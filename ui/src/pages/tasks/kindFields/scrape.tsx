import type { ScrapeInput } from "@/lib/types";
import { TextField } from "@/pages/tasks/fields";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions, ViewportWaitLabel } from "./common";

// One element whose selector is the text as typed (a list with commas stays one element); needed in both
// modes.
export const SCRAPE_FIELDS: KindFields<ScrapeInput, { scrapeSelector: string }> = {
  defaults: { scrapeSelector: "" },
  Main: ({ values: v, set, common }) => (
    <>
      <TextField
        id="scrape-selector"
        label="CSS Selector"
        hint="Elements matching this selector will be scraped"
        placeholder="h1, .article-content, #main"
        value={v.scrapeSelector}
        onChange={set("scrapeSelector")}
      />
      <ViewportWaitLabel common={common} />
    </>
  ),
  input: (v, url) =>
    pageOptions<ScrapeInput>(v, {
      url,
      elements: [{ selector: v.scrapeSelector }],
      viewport: { width: v.width, height: v.height },
    }),
  ready: (v) => v.scrapeSelector !== "",
};
