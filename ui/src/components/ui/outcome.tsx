// The outcomes that forms and pages show under their buttons, and what tells a screen reader of them.
import { ExternalLink, FolderOpen, RefreshCw } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { openFolder } from "@/lib/api";
import { announceFailure, useFailureAnnouncement } from "@/lib/announce";
import { describeError, showError, type ErrorWords } from "@/lib/errors";
import { openPath, revealItemInDir } from "@/lib/framework";
import { Button } from "./button";
import { Card, CardContent } from "./card";
import { Reveal } from "./reveal";

// The file name and the folder of a saved path ("output/pdfs/a.pdf": "a.pdf" in "output/pdfs").
export function splitPath(path: string): { name: string; folder: string } {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at < 0 ? { name: path, folder: "" } : { name: path.slice(at + 1), folder: path.slice(0, at) };
}

const opened = (open: (path: string) => Promise<unknown>, path: string) => () => {
  open(path).catch((error) => showError(error, `Could not open ${path}`));
};

// "Open" (the file or folder) and, for a file, "Show in folder" (the folder that holds it); without a path,
// "Open Folder" for the output folder. A failure to open is shown as a toast.
export function FileActions({ path, folder = false }: { path?: string | null; folder?: boolean }) {
  return (
    <div className="flex flex-wrap gap-2">
      {path ? (
        <>
          <Button type="button" size="sm" variant="outline" onClick={opened(openPath, path)}>
            <ExternalLink className="h-4 w-4" />
            Open
          </Button>
          {folder ? null : (
            <Button type="button" size="sm" variant="outline" onClick={opened(revealItemInDir, path)}>
              <FolderOpen className="h-4 w-4" />
              Show in folder
            </Button>
          )}
        </>
      ) : (
        <OpenFolderButton />
      )}
    </div>
  );
}

// "Open Folder": the folder at `path`, or the output folder without one. A failure to open is shown as a
// toast.
export function OpenFolderButton({ path }: { path?: string | null }) {
  return (
    <Button type="button" size="sm" variant="outline" onClick={path ? opened(openPath, path) : openFolder}>
      <FolderOpen className="h-4 w-4" />
      Open Folder
    </Button>
  );
}

// A success text and where the result went. A file shows its name and folder with "Open" (the file) and
// "Show in folder" (the folder that holds it); a folder shows its path with "Open". Without a path, the
// button opens the output folder. `children` are further lines under the text.
export function ResultCard({
  message,
  path,
  folder = false,
  children,
}: {
  message: ReactNode;
  path?: string | null;
  folder?: boolean;
  children?: ReactNode;
}) {
  const where = path ? splitPath(path) : null;
  return (
    <Reveal>
      <Card>
        <CardContent className="flex flex-wrap items-center justify-between gap-x-4 gap-y-3 pt-6">
          <div className="flex min-w-0 flex-col gap-1 text-sm">
            <p className="text-green-500">{message}</p>
            {path && where ? (
              <p className="break-all text-muted-foreground">
                {folder ? (
                  <>
                    Saved in <code className="text-foreground">{path}</code>
                  </>
                ) : (
                  <>
                    Saved as <code className="text-foreground">{where.name}</code>
                    {where.folder ? (
                      <>
                        {" "}
                        in <code className="text-foreground">{where.folder}</code>
                      </>
                    ) : null}
                  </>
                )}
              </p>
            ) : null}
            {children}
          </div>
          <FileActions path={path} folder={folder} />
        </CardContent>
      </Card>
    </Reveal>
  );
}

// The words of an error: an ErrorWords as it is, anything else through describeError; none for an empty
// value.
export function errorWords(error: unknown): ErrorWords | null {
  if (error === null || error === undefined || error === "") return null;
  if (typeof error === "object" && !(error instanceof Error) && typeof (error as ErrorWords).message === "string") {
    return error as ErrorWords;
  }
  return describeError(error);
}

// The text an error came from, behind a "Details" disclosure.
export function ErrorDetails({ details }: { details?: string }) {
  if (!details) return null;
  return (
    <details className="text-xs text-muted-foreground">
      <summary className="w-fit cursor-pointer">Details</summary>
      <pre className="mt-1 max-h-40 overflow-auto rounded-md bg-muted p-2 font-mono break-all whitespace-pre-wrap">
        {details}
      </pre>
    </details>
  );
}

// An error's message with its details, inline.
export function ErrorText({ error, className }: { error: unknown; className?: string }) {
  const words = errorWords(error);
  if (!words) return null;
  return (
    <span className={className}>
      <span className="text-red-500">{words.message}</span>
      <ErrorDetails details={words.details} />
    </span>
  );
}

// The "Error: " line of a form or page (`prefix` in place of "Error: "), its words told at once when it
// appears (useFailureAnnouncement, with the failure's `identity`), after `lead` where the failure comes
// with another outcome (a result saved, but not listed).
export function ErrorLine({
  error,
  identity,
  prefix = "Error: ",
  lead,
}: {
  error: unknown;
  identity?: object | null;
  prefix?: string;
  lead?: string | null;
}) {
  const words = errorWords(error);
  const told = words ? `${prefix}${words.message}` : null;
  useFailureAnnouncement(told && lead ? `${lead} ${told}` : told, identity);
  if (!words) return null;
  return (
    <Reveal className="flex flex-col gap-1">
      <p className="text-sm text-red-500">
        {prefix}
        {words.message}
      </p>
      <ErrorDetails details={words.details} />
    </Reveal>
  );
}

// One thing a screen could not read (a job list, a history log), and why.
export interface ReadFailureItem {
  what: string;
  error: unknown;
}

// What a screen could not read, in place of what it would show: `title`, each failure's reason (in words,
// with the text behind them under "Details"), and "Try again", which reads them again. Told at once when it
// appears, and again when trying again fails again.
export function ReadFailure({
  title,
  failures,
  onRetry,
}: {
  title: string;
  failures: readonly ReadFailureItem[];
  onRetry: () => Promise<unknown>;
}) {
  const [retrying, setRetrying] = useState(false);
  const reasons = failures.map(({ what, error }) => ({ what, words: errorWords(error) ?? { message: "" } }));
  const told = reasons.length
    ? `${title} ${reasons.map(({ what, words }) => `${what}: ${words.message}`).join(" ")}`
    : null;
  const toldNow = useRef(told);
  toldNow.current = told;
  useFailureAnnouncement(told, null, true);
  if (!told) return null;
  const retry = () => {
    setRetrying(true);
    void onRetry().finally(() => {
      setRetrying(false);
      if (toldNow.current) announceFailure(toldNow.current);
    });
  };
  return (
    <Card className="border-red-500/50" data-testid="read-failure">
      <CardContent className="flex flex-col gap-3 pt-6 text-sm">
        <p className="font-medium text-red-500">{title}</p>
        <ul className="flex flex-col gap-2">
          {reasons.map(({ what, words }) => (
            <li key={what} className="flex min-w-0 flex-col gap-1">
              <span className="break-words">
                <span className="text-muted-foreground">{what}:</span> {words.message}
              </span>
              <ErrorDetails details={words.details} />
            </li>
          ))}
        </ul>
        <div>
          <Button type="button" size="sm" variant="outline" busy={retrying && "Reading again..."} onClick={retry}>
            <RefreshCw className="h-4 w-4" />
            Try again
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}

// What a screen reader hears of a screen's progress and results: a region kept in place whose text is
// announced when it changes, without interrupting.
export function LiveMessage({ text }: { text: string | null | undefined }) {
  return (
    <p role="status" className="sr-only">
      {text ?? ""}
    </p>
  );
}
