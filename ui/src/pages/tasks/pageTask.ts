// What one page kind is made of: its look, its commands and history list, its texts, and its own fields.
// The fields every kind shares (viewport, Wait Until, label, user agent) are the form's; a kind lays them out
// among its own and builds its input record from both.
import type { ComponentType, ReactNode } from "react";
import type { Unlisten } from "@/lib/bridge";
import type { BadgeVariant } from "@/lib/options";
import type { HistoryListFn } from "@/lib/queries";
import type { BatchSummary, TaskCompletion } from "@/lib/types";
import { normalizeUrls } from "@/lib/url";

export type Icon = ComponentType<{ className?: string }>;

// A tile of the New Task page: the crawl or a page kind.
export interface TaskType {
  id: string;
  label: string;
  description: string;
  icon: Icon;
}

export interface CommonValues {
  width: number;
  height: number;
  waitUntil: string;
  label: string;
  userAgent: string;
}

export const COMMON_DEFAULTS: CommonValues = { width: 1280, height: 720, waitUntil: "load", label: "", userAgent: "" };

export type Setter<V> = <K extends keyof V>(key: K) => (value: V[K]) => void;

// The shared fields, drawn by the form; those that the mode hides are null.
export interface CommonFields {
  viewport: ReactNode;
  waitUntil: ReactNode;
  label: ReactNode;
  userAgent: ReactNode;
}

export interface FieldsProps<V> {
  values: V & CommonValues;
  set: Setter<V & CommonValues>;
  // Changes several values at once.
  patch: (change: Partial<V & CommonValues>) => void;
  single: boolean;
  common: CommonFields;
}

// A kind's own fields and the input record built from them.
export interface KindFields<I, V> {
  defaults: V;
  // The main card.
  Main: ComponentType<FieldsProps<V>>;
  // The Advanced Options card (single mode); the User Agent field alone when not given.
  Advanced?: ComponentType<FieldsProps<V>>;
  // `url` is the normalised single URL, or the first URL of a batch list. Throws an Error whose message is
  // shown, and nothing is sent, when the values cannot make a record.
  input(values: V & CommonValues, url: string, batch: boolean): I;
  // What a run needs besides its URL or URL list.
  ready?(values: V & CommonValues, batch: boolean): boolean;
  // Whether a single run takes the page's URL (a PDF can be made from HTML instead).
  usesUrl?(values: V & CommonValues): boolean;
}

// How a kind looks and what its form sends.
export interface PageTaskLook<I, V> {
  // The component's name, as its form is known.
  form: string;
  label: string;
  description: string;
  icon: Icon;
  // The look of its rows in History.
  badge: BadgeVariant;
  // Texts in single and in batch mode.
  button: [string, string];
  running: [string, string];
  success: string;
  labelPlaceholder: string;
  fields: KindFields<I, V>;
}

// A kind's look with its commands and history list.
export interface PageTaskDef<I, V> extends PageTaskLook<I, V> {
  single: (input: I, label?: string) => Promise<string>;
  batch: (urls: string[], input: I) => Promise<BatchSummary>;
  onComplete: (handler: (payload: TaskCompletion) => void) => Promise<Unlisten>;
  history: HistoryListFn;
}

// The URL list's lines, each trimmed, empty ones dropped; repeats stay.
export const urlListLines = (text: string): string[] =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

// The URL list as it is sent: its lines through normalizeUrls.
export const parseUrlList = (text: string): string[] => normalizeUrls(urlListLines(text));

// The file name shown for a saved path: the text after the last slash of either kind.
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}
