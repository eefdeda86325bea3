import { ExternalLink, FolderOpen, LoaderCircle } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import {
  Badge,
  Button,
  Card,
  CardContent,
  CardDescription,
  CardHeader,
  CardTitle,
  ConfirmDialog,
  Input,
  Label,
  ScreenHeading,
  WRAPPING_BUTTONS,
} from "@/components/ui";
import { openFolder } from "@/lib/api";
import { showError } from "@/lib/errors";
import { getAppVersion, openUrl } from "@/lib/framework";
import type { CredentialSource, CredentialsStatus } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useClearCredentials, useCredentials, useOutputDirectory, useSetCredentials } from "./queries";
import { CREDENTIALS_GUIDE_URL } from "./site";
import { UpdatesCard } from "./UpdatesCard";

// Where a value in use comes from, in words.
const SOURCE_WORDS: Record<CredentialSource, (dotenvFile: string | null) => string> = {
  saved: () => "saved on this computer",
  environment: () => "from the environment",
  dotenv: (file) => `from ${file ?? "a .env file"}`,
};
const sourceWords = (source: CredentialSource | null, status: CredentialsStatus) =>
  source ? ` (${SOURCE_WORDS[source](status.dotenv_file)})` : "";

// What the user should know of where the credentials are kept: a token saved in clear text, and .env
// files that were not used.
function CredentialsWarnings({ status }: { status: CredentialsStatus }) {
  const refused = status.refused_dotenv_files;
  if (!status.saved_token_in_clear && refused.length === 0) return null;
  return (
    <div className="flex flex-col gap-2 rounded-md border border-red-500/50 p-3 text-sm break-words">
      {status.saved_token_in_clear ? (
        <p>
          Your API token is saved unencrypted in credentials.json: {status.saved_token_in_clear}. Start and unlock a
          Secret Service (such as GNOME Keyring), then save the credentials again to encrypt it.
        </p>
      ) : null}
      {refused.map(({ path, reason }) => (
        <p key={path}>
          Not used: {path}, because {reason}. A .env file is read only when it is yours, no one else may write to it,
          and no other user can change the folders it is found through; fix or remove it.
        </p>
      ))}
    </div>
  );
}

// The program's version, once it is known.
function useAppVersion() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return version;
}

// Whether credentials are saved, and which.
function CredentialsState({ status }: { status: ReturnType<typeof useCredentials>["data"] }) {
  const configured = status?.configured === true;
  return (
    <>
      <div className="flex flex-wrap items-center gap-2 text-sm" role="status">
        <span>Status:</span>
        {configured ? <Badge variant="success">Configured</Badge> : <Badge variant="destructive">Not configured</Badge>}
      </div>
      {configured && status ? (
        <div className="rounded-md bg-muted p-3 text-sm break-all">
          <div>
            <span className="text-muted-foreground">Account ID:</span> {status.account_id}
            {sourceWords(status.account_id_source, status)}
          </div>
          <div>
            <span className="text-muted-foreground">API Token:</span> {status.masked_token}
            {sourceWords(status.token_source, status)}
          </div>
        </div>
      ) : null}
      {status ? <CredentialsWarnings status={status} /> : null}
    </>
  );
}

// The fields that save new credentials, and the button that clears the saved ones after asking.
function CredentialsForm({ configured }: { configured: boolean }) {
  const [accountId, setAccountId] = useState("");
  const [apiToken, setApiToken] = useState("");
  const save = useSetCredentials();
  const clear = useClearCredentials();
  const saveDisabled = !accountId || !apiToken;
  // The button, or Enter in either field, saves.
  const onSave = (e: FormEvent) => {
    e.preventDefault();
    if (saveDisabled || save.isPending) return;
    save.mutate(
      { accountId, apiToken },
      {
        onSuccess: () => {
          setAccountId("");
          setApiToken("");
        },
        // The fields keep what was typed, so that the save can be tried again.
        onError: (error) => showError(error, "Failed to save credentials"),
      },
    );
  };
  // Asks first; the dialog's answer clears them or keeps them.
  const [confirmingClear, setConfirmingClear] = useState(false);
  const onClear = () => {
    setConfirmingClear(false);
    clear.mutate(undefined, { onError: (error) => showError(error, "Failed to clear credentials") });
  };
  return (
    <>
      <form className="flex flex-col gap-4" onSubmit={onSave}>
        <div className="flex flex-col gap-2">
          <Label htmlFor="account-id">Account ID</Label>
          <Input
            id="account-id"
            placeholder="Enter Cloudflare Account ID"
            value={accountId}
            onChange={(e) => setAccountId(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="api-token">API Token</Label>
          <Input
            id="api-token"
            type="password"
            placeholder="Enter Cloudflare API Token"
            value={apiToken}
            onChange={(e) => setApiToken(e.target.value)}
          />
        </div>
        <div className="flex flex-wrap gap-2">
          <Button type="submit" disabled={saveDisabled} busy={save.isPending && "Saving credentials..."}>
            {save.isPending ? <LoaderCircle className="h-4 w-4 animate-spin" /> : null}
            Save Credentials
          </Button>
          <Button
            type="button"
            variant="destructive"
            disabled={!configured || clear.isPending}
            onClick={() => setConfirmingClear(true)}
          >
            Clear
          </Button>
        </div>
      </form>
      {confirmingClear ? (
        <ConfirmDialog
          title="Clear the saved credentials?"
          description="The Account ID and API Token are removed from this computer. Tasks cannot run until credentials are saved again."
          confirm="Clear credentials"
          onConfirm={onClear}
          onCancel={() => setConfirmingClear(false)}
        />
      ) : null}
    </>
  );
}

function OutputDirectoryCard() {
  const outputDirectory = useOutputDirectory();
  return (
    <Card>
      <CardHeader>
        <CardTitle>Output Directory</CardTitle>
        <CardDescription>Crawl results, screenshots, and PDFs are saved in the app data directory.</CardDescription>
      </CardHeader>
      <CardContent className={cn("flex flex-col items-start gap-3", WRAPPING_BUTTONS)}>
        {outputDirectory.data ? (
          <code className="break-all rounded bg-muted px-2 py-1 text-xs" data-testid="output-directory">
            {outputDirectory.data}
          </code>
        ) : null}
        <Button variant="outline" onClick={openFolder}>
          <FolderOpen className="h-4 w-4" />
          Open Output Directory
        </Button>
      </CardContent>
    </Card>
  );
}

export function SettingsPage() {
  const version = useAppVersion();
  const credentials = useCredentials();
  return (
    <div className="flex flex-col gap-6">
      <ScreenHeading>Settings</ScreenHeading>
      <Card>
        <CardHeader>
          <CardTitle>Cloudflare Credentials</CardTitle>
          <CardDescription>
            Enter your Cloudflare Account ID and API Token for Browser Rendering API access.{" "}
            <button
              type="button"
              className="inline-flex cursor-pointer items-center gap-1 text-primary underline underline-offset-2"
              onClick={() => openUrl(CREDENTIALS_GUIDE_URL).catch(() => {})}
            >
              Where do I find these?
              <ExternalLink className="h-3 w-3" />
            </button>
          </CardDescription>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <CredentialsState status={credentials.data} />
          <CredentialsForm configured={credentials.data?.configured === true} />
        </CardContent>
      </Card>
      <UpdatesCard />
      <OutputDirectoryCard />
      {version ? <p className="text-center text-xs text-muted-foreground">Quivermantle v{version}</p> : null}
    </div>
  );
}
