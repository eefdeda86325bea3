import { CircleCheckBig, Download, LoaderCircle, RefreshCw } from "lucide-react";
import { useState } from "react";
import {
  Badge,
  Button,
  Card,
  CardContent,
  CardDescription,
  CardHeader,
  CardTitle,
  ErrorDetails,
  WRAPPING_BUTTONS,
} from "@/components/ui";
import { useFailureAnnouncement } from "@/lib/announce";
import { describeError } from "@/lib/errors";
import { checkForUpdate, downloadAndInstall, restartApp } from "@/lib/framework";
import type { BadgeVariant } from "@/lib/options";

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "available"; version: string }
  | { status: "up-to-date" }
  | { status: "downloading"; version: string }
  | { status: "ready"; version: string }
  | { status: "error"; message: string; details?: string };

// A failure of the check or of the download, in words; the updater's own text is its details.
function failure(what: string, error: unknown): UpdateState {
  const text = error instanceof Error ? error.message : String(error);
  const words = describeError(text);
  return { status: "error", message: `${what}: ${words.message}`, details: words.details ?? text };
}

function badgeOf(state: UpdateState): [string, BadgeVariant] {
  switch (state.status) {
    case "idle":
      return ["Not checked", "secondary"];
    case "checking":
      return ["Checking...", "secondary"];
    case "downloading":
      return ["Downloading...", "secondary"];
    case "up-to-date":
      return ["Up to date", "success"];
    case "available":
      return [`v${state.version} available`, "secondary"];
    case "ready":
      return [`v${state.version} ready to install`, "success"];
    case "error":
      return ["Error", "destructive"];
  }
}

// The update's state, with the check and the download that move it on.
function useUpdate() {
  const [state, setState] = useState<UpdateState>({ status: "idle" });

  const check = async () => {
    setState({ status: "checking" });
    try {
      const update = await checkForUpdate();
      setState(update ? { status: "available", version: update.version } : { status: "up-to-date" });
    } catch (error) {
      setState(failure("The update check failed", error));
    }
  };

  const download = async (version: string) => {
    setState({ status: "downloading", version });
    try {
      const update = await checkForUpdate();
      // No update on the second check: the card stays in "downloading".
      if (!update) return;
      await downloadAndInstall((progress) => {
        if (progress.event === "Finished") setState({ status: "ready", version });
      });
      setState({ status: "ready", version });
    } catch (error) {
      setState(failure("The download failed", error));
    }
  };

  return { state, check, download };
}

// What can be done next.
function UpdateButton({
  state,
  check,
  download,
}: {
  state: UpdateState;
  check: () => void;
  download: (version: string) => void;
}) {
  switch (state.status) {
    case "checking":
      return (
        <Button variant="outline" disabled>
          <LoaderCircle className="h-4 w-4 animate-spin" />
          Checking...
        </Button>
      );
    case "available":
      return (
        <Button onClick={() => download(state.version)}>
          <Download className="h-4 w-4" />
          Download v{state.version}
        </Button>
      );
    case "downloading":
      return (
        <Button disabled>
          <LoaderCircle className="h-4 w-4 animate-spin" />
          Downloading...
        </Button>
      );
    case "ready":
      return (
        <Button onClick={() => restartApp().catch(() => {})}>
          <CircleCheckBig className="h-4 w-4" />
          Restart to Update
        </Button>
      );
    default:
      return (
        <Button variant="outline" onClick={check}>
          <RefreshCw className="h-4 w-4" />
          Check for Updates
        </Button>
      );
  }
}

export function UpdatesCard() {
  const { state, check, download } = useUpdate();
  const failed = state.status === "error" ? state : null;
  useFailureAnnouncement(failed?.message, failed);
  const [text, variant] = badgeOf(state);
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <Download className="h-5 w-5" />
          App Updates
        </CardTitle>
        <CardDescription>Check for new versions of Quivermantle.</CardDescription>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        <div className="flex flex-wrap items-center gap-2 text-sm" role="status">
          <span>Status:</span>
          <Badge variant={variant}>{text}</Badge>
        </div>
        {state.status === "error" ? (
          <div className="flex flex-col gap-1">
            <p className="text-sm text-red-500">{state.message}</p>
            <ErrorDetails details={state.details === state.message ? undefined : state.details} />
          </div>
        ) : null}
        <div className={WRAPPING_BUTTONS}>
          <UpdateButton state={state} check={check} download={download} />
        </div>
      </CardContent>
    </Card>
  );
}
