// Asks before a crawl is cancelled at the service. Escape, "Keep Crawl" or a click beside the dialog keeps it
// running.
import { CircleX } from "lucide-react";
import { useEffect, useId } from "react";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui";

export interface CancelCrawlDialogProps {
  onConfirm: () => void;
  onKeep: () => void;
}

export function CancelCrawlDialog({ onConfirm, onKeep }: CancelCrawlDialogProps) {
  const title = useId();
  const description = useId();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onKeep();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onKeep]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" onClick={onKeep}>
      <Card
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={title}
        aria-describedby={description}
        className="w-full max-w-md"
        onClick={(e) => e.stopPropagation()}
      >
        <CardHeader>
          <CardTitle id={title}>Cancel this crawl?</CardTitle>
          <CardDescription id={description}>
            The service stops the crawl and crawls no further pages of it. This cannot be undone.
          </CardDescription>
        </CardHeader>
        <CardContent className="flex justify-end gap-2">
          <Button type="button" variant="outline" autoFocus onClick={onKeep}>
            Keep Crawl
          </Button>
          <Button type="button" variant="destructive" onClick={onConfirm}>
            <CircleX className="h-4 w-4" />
            Cancel Crawl
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}
