export function CrawlersPage() {
  return null;
}
