export function JobDetailPage() {
  return null;
}
