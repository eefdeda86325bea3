// Asks before a crawl is cancelled at the service. Escape, "Keep Crawl" or a click beside the dialog keeps it
// running.
import { CircleX } from "lucide-react";
import { ConfirmDialog } from "@/components/ui";

export interface CancelCrawlDialogProps {
  onConfirm: () => void;
  onKeep: () => void;
}

export function CancelCrawlDialog({ onConfirm, onKeep }: CancelCrawlDialogProps) {
  return (
    <ConfirmDialog
      title="Cancel this crawl?"
      description="The service stops the crawl and crawls no further pages of it. This cannot be undone."
      confirm="Cancel Crawl"
      keep="Keep Crawl"
      icon={<CircleX className="h-4 w-4" />}
      onConfirm={onConfirm}
      onCancel={onKeep}
    />
  );
}
