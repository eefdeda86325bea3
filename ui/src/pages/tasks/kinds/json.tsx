import { Field, Textarea } from "../../../components/ui";
import type { JsonExtractInput } from "../../../lib/types";
import type { KindFields } from "../pageTask";
import { pageOptions, ViewportWaitLabel } from "./common";

const SCHEMA_PLACEHOLDER = `{
  "type": "object",
  "properties": {
    "title": { "type": "string" }
  }
}`;

function parsedSchema(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.trim() === "") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// A prompt when one is typed; a schema when its text parses as JSON, whatever value it holds (a blank or
// broken schema is left out without a message). Neither is needed to run.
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
    const schema = parsedSchema(v.schema);
    if (schema.ok) out.responseFormat = { formatType: "json_schema", schema: schema.value };
    out.viewport = { width: v.width, height: v.height };
    return pageOptions(v, out);
  },
};
