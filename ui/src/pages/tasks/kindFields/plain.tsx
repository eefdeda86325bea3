import type { ContentInput } from "@/lib/types";
import type { KindFields } from "@/pages/tasks/pageTask";
import { pageOptions, ViewportWaitLabel } from "./common";

// The content and markdown kinds: no fields of their own. A batch keeps the hidden page options.
export const PLAIN_FIELDS: KindFields<ContentInput, object> = {
  defaults: {},
  Main: ({ common }) => <ViewportWaitLabel common={common} />,
  input: (v, url) => pageOptions<ContentInput>(v, { url, viewport: { width: v.width, height: v.height } }),
};
