import { Field, Textarea } from "@/components/ui";
import type { JsonExtractInput } from "@/lib/types";
import type { KindFields } from "@/pages/tasks/pageTask";
import { parseSchemaText } from "@/pages/tasks/schema";
import { pageOptions, ViewportWaitLabel } from "./common";

const SCHEMA_PLACEHOLDER = `{
  "type": "object",
  "properties": {
    "title": { "type": "string" }
  }
}`;

// A prompt when one is typed; a schema when its text is not blank, whatever JSON value it holds (a text that
// is not JSON refuses the run, as the crawl form does). Neither is needed to run.
export const JSON_FIELDS: KindFields<JsonExtractInput, { prompt: string; schema: string }> = {
  defaults: { prompt: "", schema: "" },
  Main: ({ values: v, set, common }) => (
    <>
      <Field id="json-prompt" label="Prompt" hint="Describe what data to extract from the page">
        <Textarea
          id="json-prompt"
          rows={3}
          placeholder="Extract product names, prices, and descriptions from this page"
          value={v.prompt}
          onChange={(e) => set("prompt")(e.target.value)}
        />
      </Field>
      <Field id="json-schema" label="JSON Schema (optional)" hint="Optional JSON Schema to structure the output">
        <Textarea
          id="json-schema"
          rows={4}
          className="font-mono text-xs"
          placeholder={SCHEMA_PLACEHOLDER}
          value={v.schema}
          onChange={(e) => set("schema")(e.target.value)}
        />
      </Field>
      <ViewportWaitLabel common={common} />
    </>
  ),
  input(v, url) {
    const out: JsonExtractInput = { url };
    if (v.prompt) out.prompt = v.prompt;
    const schema = parseSchemaText(v.schema);
    if (schema !== undefined) out.responseFormat = { formatType: "json_schema", schema };
    out.viewport = { width: v.width, height: v.height };
    return pageOptions(v, out);
  },
};
