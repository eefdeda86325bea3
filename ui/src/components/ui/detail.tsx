// The screen of one item (a job, a history entry): a back button, the heading and what goes beside it in one
// row; then the item, or "Loading..." while it is read, or a text saying it is not there. The item's card
// names it by its URL and status, lists its facts in two columns where there is room, and ends with its
// actions.
import { ArrowLeft } from "lucide-react";
import type { ReactNode } from "react";
import { StatusBadge } from "@/components/Badge";
import { Button } from "./button";
import { Card, CardContent, CardHeader, CardTitle } from "./card";
import { ScreenHeading } from "./screen";
import { MiddleTruncate } from "./truncate";

export function DetailScreen({
  heading,
  onBack,
  aside,
  loading = false,
  missing,
  children,
}: {
  heading: string;
  onBack: () => void;
  // At the end of the heading's row.
  aside?: ReactNode;
  // Shown in place of the item: "Loading..." while it is read, then `missing` when it is not there.
  loading?: boolean;
  missing?: string;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="ghost" size="icon" aria-label="Back" title="Back" onClick={onBack}>
          <ArrowLeft className="h-4 w-4" />
        </Button>
        <ScreenHeading>{heading}</ScreenHeading>
        {aside}
      </div>
      {loading ? (
        <p className="text-muted-foreground">Loading...</p>
      ) : missing ? (
        <p className="text-red-500">{missing}</p>
      ) : (
        children
      )}
    </div>
  );
}

// `badge` goes before the URL in the card's title; `children` are the facts.
export function DetailCard({
  badge,
  url,
  status,
  actions,
  children,
}: {
  badge?: ReactNode;
  url: string;
  status: string;
  actions: ReactNode;
  children: ReactNode;
}) {
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex min-w-0 flex-wrap items-center gap-2">
          {badge}
          <MiddleTruncate text={url} />
          <StatusBadge status={status} />
        </CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        <div className="grid grid-cols-1 gap-2 text-sm @md:grid-cols-2">{children}</div>
        {actions}
      </CardContent>
    </Card>
  );
}

// One fact of a card: its name, then its value.
export function Fact({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <div className={className}>
      <span className="text-muted-foreground">{label}:</span> {children}
    </div>
  );
}

// A path, whole, across both columns.
export function PathFact({ label, path }: { label: string; path: string }) {
  return (
    <Fact label={label} className="break-all @md:col-span-2">
      <span className="font-mono text-xs">{path}</span>
    </Fact>
  );
}
