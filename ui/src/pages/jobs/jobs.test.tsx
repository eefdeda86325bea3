import { act, cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { Link } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import backend from "@/lib/backend-errors.json";
import type { Job } from "@/lib/types";
import { alertRegion, toastTexts } from "@/test/announced";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { renderRoutes } from "@/test/screens";
import { JobDetailPage } from "./JobDetailPage";
import { JobsPage } from "./JobsPage";
import { useJobs, useStoredJobsFollowed } from "./queries";

vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

const toasts = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock("sonner", () => ({ toast: toasts }));

const job = (id: string, status: string, extra: Partial<Job> = {}): Job => ({
  job_id: id,
  url: `https://${id}.example/`,
  label: null,
  payload: { url: `https://${id}.example/` },
  started_at: "2026-01-01 10:00:00",
  status,
  ...extra,
});

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  toasts.error.mockReset();
  toasts.success.mockReset();
  toasts.info.mockReset();
});
afterEach(cleanup);

// Reads the job list and leads to job a's page.
function ListThenJob() {
  const jobs = useJobs();
  return <Link to="/jobs/a">{jobs.data ? `${jobs.data.length} listed` : "reading"}</Link>;
}

// What the shell mounts once: the stored jobs read again as crawls end.
function Followed() {
  useStoredJobsFollowed();
  return null;
}

const renderAt = (path: string) =>
  renderRoutes(path, {
    "/jobs": <JobsPage />,
    "/jobs/:jobId": (
      <>
        <Followed />
        <JobDetailPage />
      </>
    ),
  });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const tick = (id: string) => fireEvent.click(screen.getByRole("checkbox", { name: `Select ${id}` }));

describe("jobs page", () => {
  it("keeps hidden selections, compares only sizes, and deletes with the files", async () => {
    bridge.answers.list_jobs = [job("a", "completed"), job("b", "pending"), job("c", "failed"), job("d", "failed")];
    bridge.answers.delete_jobs = null;
    renderAt("/jobs");
    await screen.findByText("Select All (4)");
    tick("b");
    tick("a");
    expect(screen.getByText("2 selected")).toBeTruthy();
    const status = screen.getByRole("combobox", { name: "Status filter" });
    fireEvent.change(status, { target: { value: "failed" } });
    // Two other jobs are visible: only the sizes are compared, so the bar offers to deselect.
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.click(button("Deselect All"));
    expect(screen.getByText("Select All (2)")).toBeTruthy();
    fireEvent.change(status, { target: { value: "all" } });
    tick("b");
    tick("a");
    fireEvent.change(screen.getByPlaceholderText("Filter by URL or label..."), { target: { value: "C.EXAMPLE" } });
    expect(button("Select All")).toBeTruthy();
    // Each way out of the question keeps everything.
    for (const leave of [
      () => fireEvent.click(button("Cancel")),
      () => fireEvent.keyDown(document, { key: "Escape" }),
    ]) {
      fireEvent.click(button("Delete"));
      const dialog = screen.getByRole("alertdialog", { name: "Delete 2 jobs?" });
      expect(dialog.textContent).toContain("The 2 selected jobs and their saved pages in the output folder");
      leave();
      expect(screen.queryByRole("alertdialog")).toBeNull();
    }
    expect(bridge.calls.some((c) => c.command === "delete_jobs")).toBe(false);
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.click(button("Delete"));
    fireEvent.click(button("Delete 2 jobs"));
    await waitFor(() => expect(screen.queryByText("2 selected")).toBeNull());
    expect(bridge.calls.find((c) => c.command === "delete_jobs")!.args).toEqual({ ids: ["b", "a"], deleteFiles: true });
  });

  it("re-runs a job with a toast either way", async () => {
    bridge.answers.list_jobs = [job("a", "completed")];
    bridge.answers.rerun_crawl = "new";
    renderAt("/jobs");
    fireEvent.click(await screen.findByTitle("Rerun crawl"));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith("Crawl restarted"));
    bridge.answers.rerun_crawl = new Error(backend.job_not_found);
    fireEvent.click(screen.getByTitle("Rerun crawl"));
    await waitFor(() => expect(toastTexts(toasts.error)).toContain(`Failed to re-run crawl: ${backend.job_not_found}`));
  });

  it("reads the job list again once a row's command is answered", async () => {
    bridge.answers.list_jobs = [job("a", "completed")];
    bridge.answers.rerun_crawl = () => {
      bridge.answers.list_jobs = [job("new", "pending"), job("a", "completed")];
      return "new";
    };
    renderAt("/jobs");
    fireEvent.click(await screen.findByTitle("Rerun crawl"));
    // Well before the list is polled again.
    expect(await screen.findByTitle("https://new.example/", {}, { timeout: 1000 })).toBeTruthy();
    expect(bridge.calls.filter((c) => c.command === "list_jobs")).toHaveLength(2);
  });
});

describe("job detail page", () => {
  // Only a job that has not ended can be cancelled.
  it.each([
    ["pending", true],
    ["processing", true],
    ["errored", false],
    ["cancelled_due_to_limits", false],
    ["cancelled_due_to_timeout", false],
    ["completed", false],
    ["failed", false],
    ["cancelled_by_user", false],
  ])("status %s offers Cancel: %s", async (status, offered) => {
    bridge.answers.get_job_detail = job("a", status, { payload: null as never });
    renderAt("/jobs/a");
    expect(await screen.findByText("null")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancel" }) !== null).toBe(offered);
  });

  it("asks before it cancels, and tells when the service had already ended the crawl", async () => {
    bridge.answers.get_job_detail = job("a", "pending");
    bridge.answers.cancel_crawl = null;
    renderAt("/jobs/a");
    const cancels = () => bridge.calls.filter((c) => c.command === "cancel_crawl").length;
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("alertdialog", { name: "Cancel this crawl?" })).toBeTruthy();
    fireEvent.click(button("Keep Crawl"));
    fireEvent.click(button("Cancel"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(cancels()).toBe(0);

    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Cancel Crawl"));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith("Crawl cancelled"));
    expect(cancels()).toBe(1);

    bridge.answers.cancel_crawl = "completed";
    fireEvent.click(button("Cancel"));
    fireEvent.click(button("Cancel Crawl"));
    await waitFor(() =>
      expect(toasts.info).toHaveBeenCalledWith(
        "The crawl had already ended at the service (completed): nothing was cancelled.",
      ),
    );
  });

  it("says while the job's watch holds on through a failure of the service, until another event of it", async () => {
    bridge.answers.get_job_detail = job("a", "running");
    const alerts = alertRegion();
    renderAt("/jobs/a");
    await waitFor(() => expect(bridge.listenerCount("crawl-status")).toBe(1));
    const outage = "The service is not answering (HTTP 502); still watching, next try in 20 s";
    const failing = { next_try_in: 20, not_answering: "HTTP 502", status: "running" };
    act(() => bridge.emit("crawl-status", { ...failing, job_id: "b" }));
    expect(screen.queryByText(/not answering/)).toBeNull();
    act(() => bridge.emit("crawl-status", { ...failing, job_id: "a" }));
    expect(screen.getByTestId("watch-wait").textContent).toBe(outage);
    expect(screen.getAllByRole("status").some((region) => region.textContent === outage)).toBe(true);
    await waitFor(() => expect(alerts.textContent).toBe("The service is not answering (HTTP 502); still watching"));
    act(() => bridge.emit("crawl-status", { job_id: "a", status: "running" }));
    expect(screen.queryByText(/not answering/)).toBeNull();
  });

  it("shows the live status, then re-runs into the new job's page without it", async () => {
    bridge.answers.get_job_detail = (args: Record<string, unknown>) => job(args.jobId as string, "pending");
    bridge.answers.check_crawl_status = {
      status: "processing",
      records: [{}, {}],
      total: 0,
      browserSecondsUsed: 12.3456,
    };
    bridge.answers.rerun_crawl = "b";
    renderAt("/jobs/a");
    fireEvent.click(await screen.findByRole("button", { name: "Check Status" }));
    expect(await screen.findByText("Records: 2")).toBeTruthy();
    expect(screen.getByText("Browser seconds: 12.35")).toBeTruthy();
    expect(screen.queryByText(/^Total:/)).toBeNull();
    fireEvent.click(button("Re-run"));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/jobs/b"));
    await screen.findByTitle("https://b.example/");
    expect(screen.queryByText("Live Status")).toBeNull();
  });

  it("keeps the last live status while a check runs and when one fails, sending one request per check", async () => {
    bridge.answers.get_job_detail = job("a", "pending");
    bridge.answers.check_crawl_status = { status: "processing", records: [{}], total: 3 };
    renderAt("/jobs/a");
    fireEvent.click(await screen.findByRole("button", { name: "Check Status" }));
    expect(await screen.findByText("Records: 1 in this answer")).toBeTruthy();
    bridge.answers.check_crawl_status = new Error("HTTP 429: slow down");
    fireEvent.click(button("Check Status"));
    await waitFor(() =>
      expect(toastTexts(toasts.error)).toContain(
        "Failed to check status: Rate limited by the API. Please wait a moment before trying again.",
      ),
    );
    expect(screen.getByText("Records: 1 in this answer")).toBeTruthy();
    expect(button("Check Status").disabled).toBe(false);
    expect(bridge.calls.filter((c) => c.command === "check_crawl_status")).toHaveLength(2);
  });

  it("names a completed job's folder and opens it, and words a stored error with its text behind Details", async () => {
    const error = 'HTTP 500: {"success":false,"errors":[{"code":10000,"message":"Internal server error"}]}';
    bridge.answers.get_job_detail = job("a", "completed", { output_dir: "a.example_20260101_100000", error });
    bridge.serviceAnswers["opener.open_path"] = null;
    renderAt("/jobs/a");
    expect(await screen.findByText("output/crawls/a.example_20260101_100000")).toBeTruthy();
    expect(screen.getByText("The service failed: Internal server error (code 10000, HTTP 500)")).toBeTruthy();
    expect(screen.getByText(error).closest("details")).toBeTruthy();
    fireEvent.click(button("Open Folder"));
    await waitFor(() =>
      expect(bridge.services).toContainEqual({
        name: "opener.open_path",
        args: { path: "output/crawls/a.example_20260101_100000" },
      }),
    );
  });

  it("says the job was not found when the read fails", async () => {
    bridge.answers.get_job_detail = new Error(backend.job_not_found);
    renderAt("/jobs/zz");
    expect(await screen.findByText("Job not found")).toBeTruthy();
  });

  it.each<[string, Job[], () => unknown]>([
    // The detail read is still under way: the job list alone tells.
    ["the job list no longer holds it", [], () => new Promise(() => {})],
    ["a new read says so", [job("a", "completed")], () => new Error(backend.job_not_found)],
  ])("says a job shown before is not found once %s", async (_name, listAfter, detailAfter) => {
    bridge.answers.get_job_detail = job("a", "completed");
    bridge.answers.list_jobs = [job("a", "completed")];
    renderRoutes("/list", { "/list": <ListThenJob />, "/jobs/:jobId": <JobDetailPage /> });
    fireEvent.click(await screen.findByRole("link", { name: "1 listed" }));
    await screen.findByTitle("https://a.example/");
    // Deleted elsewhere; the way back reads the job list again.
    bridge.answers.list_jobs = listAfter;
    bridge.answers.get_job_detail = detailAfter;
    fireEvent.click(button("Back"));
    fireEvent.click(await screen.findByRole("link", { name: `${listAfter.length} listed` }));
    expect(await screen.findByText("Job not found")).toBeTruthy();
    expect(screen.queryByTitle("https://a.example/")).toBeNull();
  });

  it("stays where the user went when a re-run is answered after the page was left", async () => {
    bridge.answers.get_job_detail = job("a", "pending");
    bridge.answers.list_jobs = [job("a", "pending")];
    let answer: (id: string) => void = () => {};
    bridge.answers.rerun_crawl = () => new Promise<string>((resolve) => (answer = resolve));
    renderAt("/jobs/a");
    fireEvent.click(await screen.findByRole("button", { name: "Re-run" }));
    fireEvent.click(screen.getByRole("link", { name: "All Jobs" }));
    await screen.findByText("Select All (1)");
    await act(async () => answer("b"));
    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith("Crawl restarted"));
    expect(screen.getByTestId("where").textContent).toBe("/jobs");
  });
});

describe("lists and jobs that cannot be read", () => {
  const reason = backend.jobs_unreadable;
  it.each([
    ["job list", "/jobs", "list_jobs", "The crawl jobs could not be read.", [], () => screen.findByText(/No jobs yet/)],
    [
      "job",
      "/jobs/a",
      "get_job_detail",
      "The job could not be read.",
      job("a", "pending"),
      () => screen.findByTitle("https://a.example/"),
    ],
  ])("says why the %s could not be read, in place of an empty page, and reads it again", async (...c) => {
    const [, path, command, title, answer, shown] = c;
    const alerts = alertRegion();
    bridge.answers.list_jobs = [];
    bridge.answers[command] = new Error(reason);
    renderAt(path);
    const failure = await screen.findByTestId("read-failure");
    expect(failure.textContent).toContain(title);
    expect(failure.textContent).toContain(reason);
    await waitFor(() => expect(alerts.textContent).toContain(reason));
    expect(screen.queryByText(/No jobs yet|Job not found/)).toBeNull();

    bridge.answers[command] = answer;
    fireEvent.click(button("Try again"));
    await waitFor(() => expect(screen.queryByTestId("read-failure")).toBeNull());
    expect(await shown()).toBeTruthy();
  });
});

describe("a job page follows the stored job", () => {
  it("reads the job again when its crawl ends elsewhere and after a check", async () => {
    let stored = "processing";
    bridge.answers.get_job_detail = () => job("a", stored);
    bridge.answers.list_jobs = () => [job("a", stored)];
    renderAt("/jobs/a");
    expect(await screen.findByRole("button", { name: "Cancel" })).toBeTruthy();

    // The crawl's watch saves its pages.
    stored = "completed";
    await act(async () => bridge.emit("crawl-complete", { job_id: "a", status: "completed" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull());

    // A check that finds the service ended it (the back end records the failure).
    stored = "failed";
    bridge.answers.check_crawl_status = { status: "errored", records: [] };
    fireEvent.click(button("Check Status"));
    expect(await screen.findByText("Failed")).toBeTruthy();
    expect(bridge.calls.filter((c) => c.command === "get_job_detail")).toHaveLength(3);
  });
});
