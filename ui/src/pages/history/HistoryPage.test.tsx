import { act, cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import backend from "@/lib/backend-errors.json";
import pageKinds from "@/lib/backend-page-kinds.json";
import { alertRegion } from "@/test/announced";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { renderRoutes } from "@/test/screens";
import { HistoryDetailPage } from "./HistoryDetailPage";
import { HistoryPage } from "./HistoryPage";
import { JobsPage } from "@/pages/jobs";
import { job } from "@/test/fixtures";

vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

// Every history list: each of the back end's page kinds' (backend-page-kinds.json, kept by a ctest) and the
// crawlers'.
const LISTS = [...Object.values(pageKinds).map((kind) => kind.history), "list_crawler_history"];
let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  for (const list of LISTS) bridge.answers[list] = [];
  bridge.answers.list_jobs = [];
});
afterEach(cleanup);

// A pending crawl job, listed among the history rows.
const crawlJob = job("j1", { url: "https://crawl.example", started_at: "2026-01-01 09:00:00" });

const renderAt = (path: string) =>
  renderRoutes(path, { "/history": <HistoryPage />, "/history/detail": <HistoryDetailPage /> });
const where = () => screen.getByTestId("where").textContent;

describe("history", () => {
  it("lists jobs and log entries, survives a failed list, and opens each kind of row", async () => {
    bridge.answers.list_jobs = [crawlJob];
    bridge.answers.list_pdf_history = [
      {
        entry_type: "pdf",
        url: "https://pdf.example",
        filepath: "output/pdfs/a.pdf",
        timestamp: "2026-01-01 10:00:00",
      },
    ];
    bridge.answers.list_links_history = new Error("Parse error");
    renderAt("/history");
    const pdfRow = await screen.findByTitle("https://pdf.example");
    expect(screen.getByText("Pending")).toBeTruthy();
    // Every row is a link, reached by Tab and opened by Enter.
    expect(screen.getAllByRole("link").filter((a) => a.hasAttribute("data-history-row"))).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "PDF" }));
    expect(screen.getByRole("button", { name: "PDF" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByTitle("https://crawl.example")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Filter by URL..."), { target: { value: "NOPE" } });
    expect(screen.getByText("No items match your filters.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Filter by URL..."), { target: { value: "" } });

    fireEvent.click(screen.getByTitle("https://pdf.example"));
    expect(await screen.findByText("PDF Detail")).toBeTruthy();
    expect(screen.getByText("output/pdfs/a.pdf")).toBeTruthy();
    expect(pdfRow.isConnected).toBe(false);
  });

  it("opens a crawl row at its job page", async () => {
    bridge.answers.list_jobs = [crawlJob];
    renderAt("/history");
    fireEvent.click(await screen.findByTitle("https://crawl.example"));
    expect(where()).toBe("/jobs/j1");
  });

  it.each([
    ["beside the rows read", true, "Some of the history could not be read."],
    ["in place of an empty history", false, "The history could not be read."],
  ])("names the lists that could not be read %s, and reads them again", async (_name, withRows, title) => {
    const alerts = alertRegion();
    if (withRows) bridge.answers.list_pdf_history = [{ entry_type: "pdf", url: "https://pdf.example", timestamp: "" }];
    bridge.answers.list_jobs = new Error(backend.jobs_unreadable);
    bridge.answers.list_content_history = new Error(backend.history_not_array);
    renderAt("/history");
    const failure = await screen.findByTestId("read-failure");
    expect(failure.textContent).toContain(title);
    expect(failure.textContent).toContain(`Crawl jobs: ${backend.jobs_unreadable}`);
    expect(failure.textContent).toContain(`Content history: ${backend.history_not_array}`);
    await waitFor(() => expect(alerts.textContent).toContain(backend.history_not_array));
    expect(screen.queryByText(/No history yet/)).toBeNull();
    expect(screen.queryByTitle("https://pdf.example") !== null).toBe(withRows);

    bridge.answers.list_content_history = [];
    const reads = bridge.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(failure.textContent).not.toContain("Content history"));
    expect(failure.textContent).toContain("Crawl jobs");
    // Only the failed lists are read again.
    expect(
      bridge.calls
        .slice(reads)
        .map((c) => c.command)
        .sort(),
    ).toEqual(["list_content_history", "list_jobs"]);
  });

  it("shows the empty text, and sends a detail without a row back to the list", async () => {
    renderAt("/history/detail");
    await waitFor(() => expect(where()).toBe("/history"));
    expect(await screen.findByText("No history yet. Run any task to see history here.")).toBeTruthy();
  });
});

describe("polling", () => {
  const page = (element: ReactNode, commits: () => void) => (
    <Profiler id="page" onRender={commits}>
      {element}
    </Profiler>
  );

  it.each([
    ["History", "/history", <HistoryPage key="h" />],
    ["Jobs", "/jobs", <JobsPage key="j" />],
  ])("%s renders again only when a re-read answers something new", async (_name, path, element) => {
    // Every read answers new objects, as the desktop layer's parsing does.
    let jobs = [job("a", { started_at: "2026-01-01 09:00:00" })];
    bridge.answers.list_jobs = () => structuredClone(jobs);
    bridge.answers.list_pdf_history = () => [
      { entry_type: "pdf", url: "https://pdf.example", filepath: "a.pdf", timestamp: "2026-01-01 08:00:00" },
    ];
    let commits = 0;
    const { client } = renderRoutes(path, { [path]: page(element, () => commits++) });
    await screen.findByTitle("https://a.example/");
    const settled = commits;
    const reads = bridge.calls.length;
    await act(() => client.refetchQueries());
    expect(bridge.calls.length).toBeGreaterThan(reads);
    expect(commits).toBe(settled);

    jobs = [...jobs, job("b", { started_at: "2026-01-01 10:00:00" })];
    await act(() => client.refetchQueries());
    expect(await screen.findByTitle("https://b.example/")).toBeTruthy();
    expect(commits).toBeGreaterThan(settled);
  });
});
