export function normalizeUrl(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  return `https://${trimmed}`;
}

export function normalizeUrls(texts: readonly string[]): string[] {
  return texts.map(normalizeUrl);
}
