export function HistoryDetailPage() {
  return null;
}
