// Asks before jobs are deleted: how many, and that their saved pages go with them. Escape, "Cancel" or a
// click beside the dialog keeps everything.
import { Trash2 } from "lucide-react";
import { ConfirmDialog } from "@/components/ui";

export interface DeleteJobsDialogProps {
  count: number;
  onConfirm: () => void;
  onCancel: () => void;
}

const jobsText = (count: number) => (count === 1 ? "1 job" : `${count} jobs`);

export function DeleteJobsDialog({ count, onConfirm, onCancel }: DeleteJobsDialogProps) {
  return (
    <ConfirmDialog
      title={`Delete ${jobsText(count)}?`}
      description={`${
        count === 1 ? "The selected job and its saved pages" : `The ${count} selected jobs and their saved pages`
      } in the output folder are deleted. This cannot be undone.`}
      confirm={`Delete ${jobsText(count)}`}
      icon={<Trash2 className="h-4 w-4" />}
      onConfirm={onConfirm}
      onCancel={onCancel}
    />
  );
}
