export function normalizeUrl(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  return `https://${trimmed}`;
}

export function normalizeUrls(texts: readonly string[]): string[] {
  return texts.map(normalizeUrl);
}

// A scheme other than http and https in front of a text ("ftp://", "mailto:", "javascript:"); a host with
// a port ("example.com:8080") is none.
const OTHER_SCHEME = /^[a-z][a-z0-9+.-]*:(?!\d)/i;

// Why a URL as typed cannot be sent, or null when it can: it must be an http or https address with a host
// once normalizeUrl has put "https://" in front of a text without a scheme.
export function urlRefusal(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return "Enter a web address.";
  if (!/^https?:\/\//i.test(trimmed) && OTHER_SCHEME.test(trimmed)) {
    return `Only http and https addresses can be used: ${trimmed}`;
  }
  let url: URL;
  try {
    url = new URL(normalizeUrl(trimmed));
  } catch {
    return `Not a web address: ${trimmed}`;
  }
  if (url.hostname === "") return `Not a web address: ${trimmed}`;
  return null;
}

// The refusal of the first URL of a list that cannot be sent, naming its line; null when all can.
export function urlListRefusal(urls: readonly string[]): string | null {
  for (const [i, url] of urls.entries()) {
    const refusal = urlRefusal(url);
    if (refusal) return urls.length > 1 ? `URL ${i + 1} of the list: ${refusal}` : refusal;
  }
  return null;
}
