import { ShoppingCart } from "lucide-react";
import type { ComponentType } from "react";
import MARKETPLACES from "@/lib/backend-marketplaces.json";
import type { CrawlerInput } from "@/lib/types";

export interface CrawlerField {
  key: string;
  label: string;
  placeholder?: string;
  type: "text" | "select";
  defaultValue?: string;
  options?: { value: string; label: string }[];
}

export interface CrawlerDefinition {
  id: string;
  label: string;
  description: string;
  icon: ComponentType<{ className?: string }>;
  fields: CrawlerField[];
}

const PAGES: CrawlerField = {
  key: "pages",
  label: "Pages to Fetch",
  type: "select",
  defaultValue: "1",
  options: [1, 2, 3, 4, 5].map((n) => ({ value: String(n), label: `${n} page${n === 1 ? "" : "s"}` })),
};

export const CRAWLER_DEFINITIONS: readonly CrawlerDefinition[] = [
  {
    id: "amazon_search",
    label: "Amazon Search",
    description: "Search Amazon and extract structured product data",
    icon: ShoppingCart,
    fields: [
      { key: "query", label: "Search Query", type: "text", placeholder: "e.g. laptop, wireless earbuds, phone case" },
      PAGES,
      {
        key: "domain",
        label: "Amazon Domain",
        type: "select",
        defaultValue: "com",
        // The back end's marketplace table (backend-marketplaces.json, kept by a ctest), in its order.
        options: MARKETPLACES.map(({ key, country, domain }) => ({ value: key, label: `${country} (${domain})` })),
      },
    ],
  },
  {
    id: "walmart_search",
    label: "Walmart Search",
    description: "Search Walmart and extract structured product data",
    icon: ShoppingCart,
    fields: [
      {
        key: "query",
        label: "Search Query",
        type: "text",
        placeholder: "e.g. sunglasses, laptop stand, organic coffee",
      },
      PAGES,
    ],
  },
];

export const fieldValue = (field: CrawlerField, values: Record<string, string>) =>
  values[field.key] || field.defaultValue || "";

export function defaultCrawlerValues(crawler: CrawlerDefinition): Record<string, string> {
  return Object.fromEntries(crawler.fields.map((f) => [f.key, f.defaultValue ?? ""]));
}

export function buildCrawlerInput(
  crawler: CrawlerDefinition,
  values: Record<string, string>,
  outputFormat: "json" | "csv",
): CrawlerInput {
  const params: Record<string, string> = {};
  for (const field of crawler.fields) params[field.key] = fieldValue(field, values);
  return { crawlerId: crawler.id, params, outputFormat };
}

export const crawlerReady = (crawler: CrawlerDefinition, values: Record<string, string>) =>
  crawler.fields.every((f) => fieldValue(f, values).trim() !== "");
