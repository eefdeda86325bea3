// The page kinds, one row each: the New Task page's tiles and forms and the history lists that History
// merges all come from this table, and the commands the forms call from the back end's kinds, each of which
// has its row here. A new kind is a row here and its own fields under kindFields/.
import { Aperture, Braces, Camera, Code, FileCode, FileText, Link, Type } from "lucide-react";
import type { ComponentType } from "react";
import { PAGE_KIND_CALLS, type PageKind } from "@/lib/api";
import type { BadgeVariant } from "@/lib/options";
import { historyListQuery } from "@/lib/queries";
import { JSON_FIELDS } from "./kindFields/json";
import { LINKS_FIELDS } from "./kindFields/links";
import { PDF_FIELDS } from "./kindFields/pdf";
import { PLAIN_FIELDS } from "./kindFields/plain";
import { SCRAPE_FIELDS } from "./kindFields/scrape";
import { SCREENSHOT_FIELDS } from "./kindFields/screenshot";
import { SNAPSHOT_FIELDS } from "./kindFields/snapshot";
import { PageTaskForm, type TaskFormProps } from "./PageTaskForm";
import type { Icon, PageTaskLook } from "./pageTask";

export interface PageTask {
  id: string;
  label: string;
  description: string;
  icon: Icon;
  badge: BadgeVariant;
  // The kind's history list, under the key "{kind}-history".
  history: ReturnType<typeof historyListQuery>;
  Form: ComponentType<TaskFormProps>;
}

function pageTask<I, V>(id: PageKind, look: PageTaskLook<I, V>): PageTask {
  const def = { ...look, ...PAGE_KIND_CALLS[id] };
  const history = historyListQuery(`${id}-history`, def.history);
  const Form = (props: TaskFormProps) => <PageTaskForm kind={id} task={def} history={history} {...props} />;
  Form.displayName = def.form;
  return { id, label: def.label, description: def.description, icon: def.icon, badge: def.badge, history, Form };
}

const TABLE: Record<PageKind, PageTask> = {
  screenshot: pageTask("screenshot", {
    form: "ScreenshotForm",
    label: "Screenshot",
    description: "Capture page screenshots",
    icon: Camera,
    badge: "warning",
    button: ["Take Screenshot", "Take Screenshots"],
    running: ["Taking screenshot...", "Taking screenshots..."],
    success: "Screenshot saved successfully.",
    labelPlaceholder: "my-screenshot",
    fields: SCREENSHOT_FIELDS,
  }),
  pdf: pageTask("pdf", {
    form: "PdfForm",
    label: "PDF",
    description: "Generate PDF documents",
    icon: FileText,
    badge: "success",
    button: ["Generate PDF", "Generate PDFs"],
    running: ["Generating PDF...", "Generating PDFs..."],
    success: "PDF saved successfully.",
    labelPlaceholder: "my-pdf",
    fields: PDF_FIELDS,
  }),
  content: pageTask("content", {
    form: "ContentForm",
    label: "Content",
    description: "Fetch rendered HTML content",
    icon: FileCode,
    badge: "default",
    button: ["Fetch Content", "Fetch Content"],
    running: ["Fetching content...", "Fetching content..."],
    success: "Content saved successfully.",
    labelPlaceholder: "my-content",
    fields: PLAIN_FIELDS,
  }),
  markdown: pageTask("markdown", {
    form: "MarkdownForm",
    label: "Markdown",
    description: "Convert pages to markdown",
    icon: Type,
    badge: "default",
    button: ["Fetch Markdown", "Fetch Markdown"],
    running: ["Fetching markdown...", "Fetching markdown..."],
    success: "Markdown saved successfully.",
    labelPlaceholder: "my-markdown",
    fields: PLAIN_FIELDS,
  }),
  snapshot: pageTask("snapshot", {
    form: "SnapshotForm",
    label: "Snapshot",
    description: "Screenshot + HTML snapshot",
    icon: Aperture,
    badge: "warning",
    button: ["Take Snapshot", "Take Snapshots"],
    running: ["Taking snapshot...", "Taking snapshots..."],
    success: "Snapshot saved successfully (screenshot + HTML).",
    labelPlaceholder: "my-snapshot",
    fields: SNAPSHOT_FIELDS,
  }),
  scrape: pageTask("scrape", {
    form: "ScrapeForm",
    label: "Scrape",
    description: "Extract elements by selector",
    icon: Code,
    badge: "default",
    button: ["Scrape Page", "Scrape Pages"],
    running: ["Scraping page...", "Scraping pages..."],
    success: "Scrape results saved successfully.",
    labelPlaceholder: "my-scrape",
    fields: SCRAPE_FIELDS,
  }),
  json: pageTask("json", {
    form: "JsonExtractForm",
    label: "JSON",
    description: "AI-powered data extraction",
    icon: Braces,
    badge: "default",
    button: ["Extract JSON", "Extract JSON"],
    running: ["Extracting JSON...", "Extracting JSON..."],
    success: "JSON extracted and saved successfully.",
    labelPlaceholder: "my-extraction",
    fields: JSON_FIELDS,
  }),
  links: pageTask("links", {
    form: "LinksForm",
    label: "Links",
    description: "Extract links from pages",
    icon: Link,
    badge: "default",
    button: ["Fetch Links", "Fetch Links"],
    running: ["Fetching links...", "Fetching links..."],
    success: "Links saved successfully.",
    labelPlaceholder: "my-links",
    fields: LINKS_FIELDS,
  }),
};

export type PageTaskKind = PageKind;

// In the order of the New Task page's tiles and of History's filters.
export const PAGE_TASKS: readonly PageTask[] = Object.values(TABLE);

export const pageTaskOf = (kind: string): PageTask | undefined =>
  Object.hasOwn(TABLE, kind) ? TABLE[kind as PageTaskKind] : undefined;
