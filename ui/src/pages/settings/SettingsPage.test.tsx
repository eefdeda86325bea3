import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "@/lib/queries";
import type { CredentialsStatus } from "@/lib/types";
import { alertRegion, toastTexts } from "@/test/announced";
import { credentialsStatus } from "@/test/fixtures";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { SettingsPage } from "./SettingsPage";

// These render whole pages; a busy machine makes them slow.
vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const status = credentialsStatus;
const saved = (account_id: string) =>
  status({
    configured: true,
    account_id,
    masked_token: "abcd...wxyz",
    account_id_source: "saved",
    token_source: "saved",
  });

let bridge: MockBridge;
let stored: CredentialsStatus;
beforeEach(() => {
  bridge = installMockBridge();
  stored = status();
  bridge.answers.get_credentials = () => stored;
  bridge.answers.set_credentials = (args: Record<string, unknown>) => {
    stored = saved(args.accountId as string);
    return null;
  };
  bridge.answers.clear_credentials = () => {
    stored = status();
    return null;
  };
  bridge.serviceAnswers["app.version"] = "0.6.0";
  toasts.error.mockReset();
});
afterEach(cleanup);

const renderPage = () => {
  const client = createQueryClient();
  client.setDefaultOptions({ queries: { retry: false } });
  return render(
    <QueryClientProvider client={client}>
      <SettingsPage />
    </QueryClientProvider>,
  );
};
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("credentials", () => {
  it("saves the texts as typed, empties the fields and shows the new status; clear undoes it", async () => {
    renderPage();
    expect(await screen.findByText("Quivermantle v0.6.0")).toBeTruthy();
    expect(button("Clear").disabled).toBe(true);
    const account = screen.getByPlaceholderText("Enter Cloudflare Account ID") as HTMLInputElement;
    const token = screen.getByPlaceholderText("Enter Cloudflare API Token") as HTMLInputElement;
    fireEvent.change(account, { target: { value: " acc " } });
    expect(button("Save Credentials").disabled).toBe(true);
    fireEvent.change(token, { target: { value: "  " } });
    fireEvent.click(button("Save Credentials"));
    expect(await screen.findByText("Configured")).toBeTruthy();
    expect(bridge.calls.find((c) => c.command === "set_credentials")!.args).toEqual({
      accountId: " acc ",
      apiToken: "  ",
    });
    expect(account.value).toBe("");
    expect(token.value).toBe("");
    expect(screen.getByText(/abcd\.\.\.wxyz/).textContent).toBe("API Token: abcd...wxyz (saved on this computer)");
    // Clearing asks first; Cancel keeps them, and focus goes back to what opened the dialog.
    button("Clear").focus();
    fireEvent.click(button("Clear"));
    expect(screen.getByRole("alertdialog", { name: "Clear the saved credentials?" })).toBeTruthy();
    expect(document.activeElement).toBe(button("Cancel"));
    fireEvent.click(button("Cancel"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(button("Clear"));
    expect(bridge.calls.some((c) => c.command === "clear_credentials")).toBe(false);
    fireEvent.click(button("Clear"));
    fireEvent.click(button("Clear credentials"));
    expect(await screen.findByText("Not configured")).toBeTruthy();
    expect(screen.queryByText(/abcd\.\.\.wxyz/)).toBeNull();
  });

  it("says where the credentials in use come from, and what to do about a clear-text token or a refused .env", async () => {
    stored = status({
      configured: true,
      account_id: "acc",
      masked_token: "dote...-123",
      account_id_source: "environment",
      token_source: "dotenv",
      dotenv_file: "/home/me/.env",
      refused_dotenv_files: [{ path: "/shared/data/.env", reason: "it is a link that belongs to another user" }],
      saved_token_in_clear: "the Secret Service is not available: Could not connect",
    });
    renderPage();
    expect((await screen.findByText(/from the environment/)).textContent).toBe(
      "Account ID: acc (from the environment)",
    );
    expect(screen.getByText(/dote\.\.\.-123/).textContent).toBe("API Token: dote...-123 (from /home/me/.env)");
    expect(screen.getByText(/saved unencrypted/).textContent).toBe(
      "Your API token is saved unencrypted in credentials.json: the Secret Service is not available: Could not " +
        "connect. Start and unlock a Secret Service (such as GNOME Keyring), then save the credentials again to " +
        "encrypt it.",
    );
    expect(screen.getByText(/^Not used:/).textContent).toMatch(
      /^Not used: \/shared\/data\/\.env, because it is a link that belongs to another user\. /,
    );

    // Nothing to warn of, nothing shown.
    stored = saved("acc");
    cleanup();
    renderPage();
    expect(await screen.findByText("Configured")).toBeTruthy();
    expect(screen.queryByText(/unencrypted|Not used/)).toBeNull();
  });

  it("shows a failed save with the back end's text and keeps what was typed; a failed clear too", async () => {
    const refused = "Failed to protect the API token: Could not connect: No such file or directory";
    bridge.answers.set_credentials = new Error(refused);
    renderPage();
    const account = screen.getByPlaceholderText("Enter Cloudflare Account ID") as HTMLInputElement;
    const token = screen.getByPlaceholderText("Enter Cloudflare API Token") as HTMLInputElement;
    fireEvent.change(account, { target: { value: "acc" } });
    fireEvent.change(token, { target: { value: "tok" } });
    fireEvent.click(button("Save Credentials"));
    await waitFor(() => expect(toastTexts(toasts.error)).toContain(`Failed to save credentials: ${refused}`));
    expect(account.value).toBe("acc");
    expect(token.value).toBe("tok");
    expect(screen.getByText("Not configured")).toBeTruthy();
    expect(button("Save Credentials").disabled).toBe(false);

    stored = saved("acc");
    bridge.answers.clear_credentials = new Error("Permission denied (os error 13)");
    cleanup();
    renderPage();
    await waitFor(() => expect(button("Clear").disabled).toBe(false));
    fireEvent.click(button("Clear"));
    fireEvent.click(button("Clear credentials"));
    await waitFor(() =>
      expect(toastTexts(toasts.error)).toContain(
        "Failed to clear credentials: Permission denied. The app may not have access to the required files or directories.",
      ),
    );
    expect(screen.getByText("Configured")).toBeTruthy();
  });
});

describe("updates card", () => {
  it("goes from check to download to restart", async () => {
    bridge.serviceAnswers["updater.check"] = { version: "1.2.3-beta" };
    bridge.serviceAnswers["updater.download_and_install"] = null;
    renderPage();
    fireEvent.click(button("Check for Updates"));
    expect(await screen.findByText("v1.2.3-beta available")).toBeTruthy();
    fireEvent.click(button("Download v1.2.3-beta"));
    expect(await screen.findByText("v1.2.3-beta ready to install")).toBeTruthy();
    bridge.serviceAnswers["process.restart"] = null;
    fireEvent.click(button("Restart to Update"));
    await waitFor(() => expect(bridge.services.some((s) => s.name === "process.restart")).toBe(true));
  });

  it.each<[string, unknown, string, string | null]>([
    ["no update", null, "Up to date", null],
    ["a failing check", new Error("signature mismatch"), "The update check failed: signature mismatch", null],
    [
      "a check that cannot reach the update host",
      new Error("error sending request for url (https://updates.example/latest.json): dns error"),
      "The update check failed: Network error. Please check your internet connection and try again.",
      "error sending request for url (https://updates.example/latest.json): dns error",
    ],
  ])("%s offers the check again", async (_name, answer, text, details) => {
    bridge.serviceAnswers["updater.check"] = answer;
    const alerts = alertRegion();
    renderPage();
    fireEvent.click(button("Check for Updates"));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(button("Check for Updates")).toBeTruthy();
    if (details) expect(screen.getByText(details).closest("details")).toBeTruthy();
    // A failure is told at once in its words alone.
    if (text.startsWith("The update check failed")) await waitFor(() => expect(alerts.textContent).toBe(text));
  });
});
