// Asks before jobs are deleted: how many, and that their saved pages go with them. Escape, "Cancel" or a
// click beside the dialog keeps everything.
import { Trash2 } from "lucide-react";
import { useEffect, useId } from "react";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui";

export interface DeleteJobsDialogProps {
  count: number;
  onConfirm: () => void;
  onCancel: () => void;
}

const jobsText = (count: number) => (count === 1 ? "1 job" : `${count} jobs`);

export function DeleteJobsDialog({ count, onConfirm, onCancel }: DeleteJobsDialogProps) {
  const title = useId();
  const description = useId();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCancel();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" onClick={onCancel}>
      <Card
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={title}
        aria-describedby={description}
        className="w-full max-w-md"
        onClick={(e) => e.stopPropagation()}
      >
        <CardHeader>
          <CardTitle id={title}>Delete {jobsText(count)}?</CardTitle>
          <CardDescription id={description}>
            {count === 1 ? "The selected job and its saved pages" : `The ${count} selected jobs and their saved pages`}{" "}
            in the output folder are deleted. This cannot be undone.
          </CardDescription>
        </CardHeader>
        <CardContent className="flex justify-end gap-2">
          <Button type="button" variant="outline" autoFocus onClick={onCancel}>
            Cancel
          </Button>
          <Button type="button" variant="destructive" onClick={onConfirm}>
            <Trash2 className="h-4 w-4" />
            Delete {jobsText(count)}
          </Button>
        </CardContent>
      </Card>
    </div>
  );
}
