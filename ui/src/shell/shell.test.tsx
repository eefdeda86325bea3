import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, useLocation } from "react-router";
import { createQueryClient } from "@/lib/queries";
import { alertRegion } from "@/test/announced";
import { credentialsStatus } from "@/test/fixtures";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { Layout } from "./AppRoot";

// These render the whole layout; a busy machine makes them slow.
configure({ asyncUtilTimeout: 5000 });

const helpState = vi.hoisted(() => ({ fail: false }));
vi.mock("@/pages/settings/HelpPage", () => ({
  HelpPage: () => {
    if (helpState.fail) throw new Error("help exploded");
    return <p>help page</p>;
  },
}));

function Where() {
  const { pathname, search } = useLocation();
  return <output data-testid="where">{pathname + search}</output>;
}

function renderAt(path: string) {
  const client = createQueryClient();
  client.setDefaultOptions({ queries: { retry: false, refetchOnWindowFocus: false } });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <Layout />
        <Where />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const where = () => screen.getByTestId("where").textContent;
const job = (status: string) => ({ job_id: status, url: "u", label: null, payload: {}, started_at: "", status });
const configured = credentialsStatus({
  configured: true,
  account_id: "a",
  masked_token: "abcd...wxyz",
  account_id_source: "saved",
  token_source: "saved",
});

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  bridge.answers.list_jobs = [];
  bridge.answers.get_credentials = configured;
  helpState.fail = false;
});
afterEach(cleanup);

describe("start redirect", () => {
  it.each<[string, unknown, unknown, string]>([
    ["no credentials", credentialsStatus(), [job("completed")], "/settings"],
    ["credentials unreadable", new Error("boom"), [], "/settings"],
    ["configured, no job", configured, [], "/new"],
    ["configured, job list unreadable", configured, new Error("Parse error"), "/new"],
    ["configured, one job", configured, [job("cancelled_by_user")], "/history"],
  ])("%s", async (_name, credentials, jobs, target) => {
    bridge.answers.get_credentials = credentials;
    bridge.answers.list_jobs = jobs;
    renderAt("/");
    await waitFor(() => expect(where()).toBe(target));
  });
});

describe("routes", () => {
  it.each([
    ["/crawl", "/new?action=crawl"],
    ["/batch-crawl", "/new?action=crawl&batch=true"],
    ["/screenshot", "/new?action=screenshot"],
    ["/batch-screenshots", "/new?action=screenshot&batch=true"],
    ["/pdf", "/new?action=pdf"],
    ["/batch-pdfs", "/new?action=pdf&batch=true"],
    ["/no-such-screen", "/no-such-screen"],
  ])("%s leads to %s", async (from, to) => {
    renderAt(from);
    await waitFor(() => expect(where()).toBe(to));
    expect(screen.getByText("Settings")).toBeTruthy();
  });
});

describe("sidebar", () => {
  it("counts the jobs that have not reached an ending status", async () => {
    const ended = ["completed", "failed", "cancelled", "cancelled_by_user", "cancelled_due_to_timeout"];
    ended.push("cancelled_due_to_limits", "errored", "error");
    bridge.answers.list_jobs = [...["pending", "processing", "queued"], ...ended].map(job);
    renderAt("/history/detail");
    expect(await screen.findByLabelText("3 running jobs")).toBeTruthy();
    expect(screen.getByText("History", { selector: "aside span" }).closest("a")?.getAttribute("aria-current")).toBe(
      "page",
    );
    expect(screen.getByText("Search").closest("a")?.getAttribute("aria-current")).toBeNull();
  });

  it("shows no badge for an empty list", async () => {
    renderAt("/settings");
    await waitFor(() => expect(bridge.calls.some((c) => c.command === "list_jobs")).toBe(true));
    await act(async () => {});
    expect(screen.queryByLabelText(/running jobs/)).toBeNull();
  });
});

describe("error boundary", () => {
  it("shows the error view, retries on Try Again and clears on a change of path", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    helpState.fail = true;
    const alerts = alertRegion();
    renderAt("/help");
    expect(await screen.findByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("help exploded")).toBeTruthy();
    // Told in words alone.
    await waitFor(() => expect(alerts.textContent).toMatch(/^Something went wrong\. An unexpected error occurred\./));

    fireEvent.click(screen.getByText("Try Again"));
    expect(await screen.findByText("Something went wrong")).toBeTruthy();

    helpState.fail = false;
    fireEvent.click(screen.getByText("Try Again"));
    expect(await screen.findByText("help page")).toBeTruthy();

    helpState.fail = true;
    fireEvent.click(screen.getByText("New Task"));
    fireEvent.click(screen.getByText("Help"));
    expect(await screen.findByText("Something went wrong")).toBeTruthy();
    fireEvent.click(screen.getByText("Settings"));
    await waitFor(() => expect(where()).toBe("/settings"));
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });
});
