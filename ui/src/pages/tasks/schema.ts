// The JSON schema text that the crawl form and the JSON task take: left out when blank, refused before
// anything is sent when it is not JSON.
export const INVALID_SCHEMA = "Invalid JSON schema. Please enter valid JSON.";

// The schema's value, or undefined for a blank text; throws INVALID_SCHEMA for a text that is not JSON.
export function parseSchemaText(text: string): unknown {
  if (text.trim() === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(INVALID_SCHEMA);
  }
}
