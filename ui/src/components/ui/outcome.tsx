// The outcomes that forms and pages show under their buttons.
import { FolderOpen } from "lucide-react";
import type { ReactNode } from "react";
import { openFolder } from "@/lib/api";
import { Button } from "./button";
import { Card, CardContent } from "./card";
import { Reveal } from "./reveal";

// A success text with the button that opens the output folder.
export function SuccessCard({ children }: { children: ReactNode }) {
  return (
    <Reveal>
      <Card>
        <CardContent className="flex items-center justify-between gap-4 pt-6">
          <p className="text-sm text-green-500">{children}</p>
          <Button type="button" size="sm" variant="outline" onClick={openFolder}>
            <FolderOpen className="h-4 w-4" />
            Open Folder
          </Button>
        </CardContent>
      </Card>
    </Reveal>
  );
}

// The "Error: " line of a form or page.
export function ErrorLine({ error }: { error: string | null | undefined }) {
  return error ? (
    <Reveal>
      <p className="text-sm text-red-500">Error: {error}</p>
    </Reveal>
  ) : null;
}
