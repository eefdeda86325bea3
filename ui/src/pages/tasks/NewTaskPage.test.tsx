import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import backend from "@/lib/backend-errors.json";
import { createQueryClient } from "@/lib/queries";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { NewTaskPage } from "./NewTaskPage";

// These render whole pages; a busy machine makes them slow.
vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  bridge.answers.open_output_directory = null;
});
afterEach(cleanup);

let client: ReturnType<typeof createQueryClient>;
function renderAt(path: string) {
  client = createQueryClient();
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <NewTaskPage />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const typeUrl = (text: string) => fireEvent.change(document.getElementById("task-url")!, { target: { value: text } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const callOf = (command: string) => bridge.calls.filter((c) => c.command === command);
const listening = (event: string) => waitFor(() => expect(bridge.listenerCount(event)).toBeGreaterThan(0));

describe("new task page", () => {
  it("takes the task type and batch mode from the query", async () => {
    renderAt("/new?action=crawl&batch=true");
    expect(await screen.findByText("URL File")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start Batch" })).toBeTruthy();
    click("Single");
    expect(screen.getByText("URL")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start Crawl" })).toBeTruthy();
  });

  it("shows no form until a type is chosen, and keeps the typed texts across types and modes", async () => {
    renderAt("/new?action=bogus");
    expect(document.querySelector("form")).toBeNull();
    typeUrl("a.example");
    click("Batch");
    expect(screen.getByText("URLs (one per line)")).toBeTruthy();
    click("Single");
    expect((document.getElementById("task-url") as HTMLInputElement).value).toBe("a.example");
  });

  it("ties the one-line URL field to the chosen form, so that Enter in it submits that form", async () => {
    renderAt("/new?action=markdown");
    const field = () => document.getElementById("task-url") as HTMLInputElement;
    await waitFor(() => expect(field().form).toBe(document.querySelector("form")));
    fireEvent.click(screen.getByRole("button", { name: /^Crawl/ }));
    expect(field().form).toBe(document.querySelector("form"));
    click("Batch");
    expect(screen.getByText("URL File")).toBeTruthy();
    expect(field().form).toBe(document.querySelector("form"));
  });
});

describe("page task forms", () => {
  it("matches a completion event that arrives before the command's answer, ignoring other tasks", async () => {
    bridge.answers.take_screenshot = () => {
      bridge.emit("screenshot-complete", { task_id: "other", error: "nope" });
      bridge.emit("screenshot-complete", { task_id: "t1", filepath: "output/screenshots/a.png" });
      return "t1";
    };
    renderAt("/new?action=screenshot");
    await listening("screenshot-complete");
    typeUrl(" a.example ");
    fireEvent.change(document.getElementById("task-label")!, { target: { value: "  " } });
    click("Take Screenshot");
    expect(await screen.findByText("Screenshot saved successfully.")).toBeTruthy();
    expect(screen.queryByText(/Error:/)).toBeNull();
    expect(callOf("take_screenshot")[0].args).toEqual({
      input: { url: "https://a.example", viewport: { width: 1280, height: 720 }, screenshotOptions: {} },
      label: "  ",
    });
    // The success card belongs to single mode.
    click("Batch");
    expect(screen.queryByText("Screenshot saved successfully.")).toBeNull();
    click("Single");
    expect(screen.getByText("Screenshot saved successfully.")).toBeTruthy();
  });

  it("has the kind's history list read again once its task has saved a file", async () => {
    bridge.answers.fetch_links = "t3";
    renderAt("/new?action=links");
    client.setQueryData(["links-history"], []);
    client.setQueryData(["content-history"], []);
    await listening("links-complete");
    typeUrl("a.example");
    click("Fetch Links");
    await waitFor(() => expect(callOf("fetch_links")).toHaveLength(1));
    expect(client.getQueryState(["links-history"])?.isInvalidated).toBe(false);
    act(() => bridge.emit("links-complete", { task_id: "t3", filepath: "output/links/a.json" }));
    expect(await screen.findByText("Links saved successfully.")).toBeTruthy();
    expect(client.getQueryState(["links-history"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["content-history"])?.isInvalidated).toBe(false);
  });

  it("stays running until its own task completes, then shows the friendly error", async () => {
    bridge.answers.fetch_markdown = "t2";
    renderAt("/new?action=markdown");
    await listening("markdown-complete");
    typeUrl("a.example");
    click("Fetch Markdown");
    await waitFor(() => expect(callOf("fetch_markdown")).toHaveLength(1));
    act(() => bridge.emit("markdown-complete", { task_id: "t9", filepath: "x.md" }));
    expect(screen.getByText("Fetching markdown...")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Fetch Markdown" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.emit("markdown-complete", { task_id: "t2", error: "HTTP 429: slow down" }));
    expect(await screen.findByText(/^Error: Rate limited by the API/)).toBeTruthy();
    expect(screen.queryByText("Fetching markdown...")).toBeNull();
  });

  it("shows a refused command through friendlyError", async () => {
    bridge.answers.fetch_content = new Error(backend.missing_credentials);
    renderAt("/new?action=content");
    typeUrl("a.example");
    click("Fetch Content");
    expect(
      await screen.findByText(
        "Error: Cloudflare credentials are not configured. Go to Settings to add your Account ID and API Token.",
      ),
    ).toBeTruthy();
    expect((screen.getByRole("button", { name: "Fetch Content" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("runs a batch over the URL list and lists one row per result", async () => {
    bridge.answers.batch_screenshots = {
      results: [
        { url: "https://a.example", filepath: "output\\screenshots\\a.png", error: null },
        { url: "https://b.example", filepath: null, error: "HTTP 500: boom" },
      ],
    };
    renderAt("/new?action=screenshot&batch=true");
    fireEvent.change(document.getElementById("task-url")!, { target: { value: "a.example\r\n\r\nb.example" } });
    click("Take Screenshots");
    expect(await screen.findByText("a.png")).toBeTruthy();
    expect(screen.getByText("FAIL")).toBeTruthy();
    expect(screen.getByText("HTTP 500: boom")).toBeTruthy();
    expect(screen.queryByText(/Error:/)).toBeNull();
    expect(callOf("batch_screenshots")[0].args).toEqual({
      urls: ["https://a.example", "https://b.example"],
      input: { url: "https://a.example", viewport: { width: 1280, height: 720 }, screenshotOptions: {} },
    });
  });

  it("shows a wait of one of its items for the service's rate limit while the batch runs", async () => {
    let finish = () => {};
    bridge.answers.batch_markdown = () =>
      new Promise((resolve) => (finish = () => resolve({ results: [{ url: "https://b.example", filepath: "b.md" }] })));
    renderAt("/new?action=markdown&batch=true");
    fireEvent.change(document.getElementById("task-url")!, { target: { value: "a.example\nb.example" } });
    click("Fetch Markdown");
    await listening("page-batch-progress");
    vi.useFakeTimers();
    try {
      const wait = { batch: "batch_markdown", index: 2, total: 2, url: "https://b.example", retry_in: 8 };
      act(() => bridge.emit("page-batch-progress", { ...wait, url: "https://other.example" }));
      expect(screen.queryByText(/Waiting for the service's rate limit/)).toBeNull();
      act(() => bridge.emit("page-batch-progress", wait));
      expect(screen.getByText("Waiting for the service's rate limit (8 s) \u2014 2 of 2")).toBeTruthy();
      act(() => vi.advanceTimersByTime(8000));
      expect(screen.queryByText(/Waiting for the service's rate limit/)).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    act(() => finish());
    expect(await screen.findByText("b.md")).toBeTruthy();
  });

  it("needs a selector for scrape and HTML for a PDF from HTML", async () => {
    renderAt("/new?action=scrape");
    typeUrl("a.example");
    const scrape = () => screen.getByRole("button", { name: "Scrape Page" }) as HTMLButtonElement;
    expect(scrape().disabled).toBe(true);
    fireEvent.change(document.getElementById("scrape-selector")!, { target: { value: "h1" } });
    expect(scrape().disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: /PDF/ }));
    click("From HTML");
    expect((screen.getByRole("button", { name: "Generate PDF" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("crawl form", () => {
  it("tracks the started job, also when crawl-complete arrives before the answer", async () => {
    bridge.answers.start_crawl = () => {
      bridge.emit("crawl-complete", { job_id: "someone-else", status: "failed", error: "x" });
      bridge.emit("crawl-status", { job_id: "j1", status: "completed" });
      bridge.emit("crawl-complete", { job_id: "j1", status: "completed", page_count: 0 });
      return "j1";
    };
    renderAt("/new?action=crawl");
    await listening("crawl-complete");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawl completed! 0 pages crawled.")).toBeTruthy();
    expect(screen.queryByText(/Crawling\.\.\./)).toBeNull();
    expect(callOf("start_crawl")[0].args).toEqual({
      payload: {
        url: "https://a.example",
        limit: 100,
        formats: ["html", "markdown"],
        rejectResourceTypes: ["image", "media", "font", "stylesheet"],
      },
      wait: true,
      formats: ["html", "markdown"],
    });
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["a failure status", { status: "errored" }, ["Crawl ended: errored"]],
    [
      "a failure status with its error",
      { status: "cancelled_by_user", error: "HTTP 429: slow down" },
      ["Crawl ended: cancelled_by_user", "Rate limited by the API. Please wait a moment before trying again."],
    ],
    [
      "a completed crawl whose pages could not all be saved",
      { status: "completed", page_count: 3, error: "Failed to write file: No space left on device" },
      ["Crawl completed! 3 pages crawled.", "Error: Failed to write file: No space left on device"],
    ],
  ])("shows the ending of %s and keeps the job card", async (_name, ending, texts) => {
    bridge.answers.start_crawl = "j2";
    renderAt("/new?action=crawl");
    await listening("crawl-status");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (started)")).toBeTruthy();
    act(() => bridge.emit("crawl-status", { job_id: "j2", status: "processing" }));
    expect(screen.getByText("Crawling... (processing)")).toBeTruthy();
    expect(screen.queryByText(/Crawl ended/)).toBeNull();
    act(() => bridge.emit("crawl-complete", { job_id: "j2", ...ending }));
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    if (ending.status !== "completed") expect(screen.getByText("j2")).toBeTruthy();
    expect(screen.queryByText("Status:")).toBeNull();
    expect(screen.queryByText(/Crawling/)).toBeNull();
  });

  it("calls a crawl completed only once its pages are saved", async () => {
    bridge.answers.start_crawl = "j3";
    renderAt("/new?action=crawl");
    await listening("crawl-status");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (started)")).toBeTruthy();
    // The service has finished; the watcher is still fetching the records.
    act(() => bridge.emit("crawl-status", { job_id: "j3", status: "completed" }));
    expect(screen.getByText("Saving the crawl's pages...")).toBeTruthy();
    expect(screen.getByText("j3")).toBeTruthy();
    expect(screen.queryByText(/Crawl completed/)).toBeNull();
    act(() =>
      bridge.emit("crawl-complete", {
        job_id: "j3",
        status: "failed",
        error: "Failed to fetch the crawl's records: HTTP 502: bad gateway",
      }),
    );
    expect(screen.getByText(/^Crawl failed: /)).toBeTruthy();
    expect(screen.queryByText(/Crawl completed/)).toBeNull();
    expect(screen.queryByText(/Saving/)).toBeNull();
  });

  it("shows a wait for the service's rate limit for as long as it lasts, in the form and the batch list", async () => {
    bridge.answers.start_crawl = "j4";
    renderAt("/new?action=crawl");
    await listening("crawl-status");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (started)")).toBeTruthy();
    vi.useFakeTimers();
    try {
      act(() => bridge.emit("crawl-status", { job_id: "j4", retry_in: 8, status: "" }));
      expect(screen.getByText("Waiting for the service's rate limit (8 s)")).toBeTruthy();
      act(() => vi.advanceTimersByTime(8000));
      expect(screen.getByText("Crawling... (started)")).toBeTruthy();
      act(() => bridge.emit("crawl-status", { job_id: "j4", retry_in: 4, status: "running" }));
      act(() => bridge.emit("crawl-status", { job_id: "j4", status: "running" }));
      expect(screen.getByText("Crawling... (running)")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }

    cleanup();
    // The batch answers once its last event is out.
    let finish = () => {};
    bridge.answers.batch_crawl = () => new Promise((resolve) => (finish = () => resolve(["j5"])));
    const emit = (payload: { type: string; [key: string]: unknown }) => {
      bridge.emit("batch-progress", payload);
      if (payload.type === "batch_done") finish();
    };
    renderAt("/new?action=crawl&batch=true");
    await listening("batch-progress");
    typeUrl("urls.txt");
    click("Start Batch");
    await waitFor(() => expect(callOf("batch_crawl")).toHaveLength(1));
    const where = { index: 1, total: 1, url: "https://a.example" };
    act(() => emit({ ...where, type: "crawl_start" }));
    act(() => emit({ ...where, retry_in: 12, type: "rate_limited" }));
    expect(screen.getByText("Waiting for the service's rate limit (12 s)")).toBeTruthy();
    act(() => emit({ ...where, job_id: "j5", type: "crawl_submitted" }));
    expect(screen.queryByText(/Waiting for the service's rate limit/)).toBeNull();
    expect(screen.queryByText("rate_limited")).toBeNull();
    act(() => emit({ started: 1, total: 1, type: "batch_done" }));
    expect(await screen.findByText("Batch done")).toBeTruthy();
  });

  it("without waiting shows the job card with the background note and no status", async () => {
    bridge.answers.start_crawl = "j3";
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    fireEvent.click(document.getElementById("wait")!);
    click("Start Crawl");
    const note = "Crawl running in background. Check Jobs page for status.";
    expect(await screen.findByText((_, el) => el?.tagName === "P" && el.textContent === note)).toBeTruthy();
    expect(screen.getByRole("link", { name: "Jobs page" }).getAttribute("href")).toBe("/jobs");
    expect(screen.getByText("j3")).toBeTruthy();
    expect(screen.queryByText("Status:")).toBeNull();
    expect(callOf("start_crawl")[0].args.wait).toBe(false);
  });

  it("refuses a bad schema before sending, and needs a prompt while json is checked", async () => {
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    fireEvent.click(document.getElementById("fmt-json")!);
    const start = () => screen.getByRole("button", { name: "Start Crawl" }) as HTMLButtonElement;
    expect(start().disabled).toBe(true);
    fireEvent.change(document.getElementById("crawl-prompt")!, { target: { value: "p" } });
    fireEvent.change(document.getElementById("crawl-schema")!, { target: { value: "{oops" } });
    click("Start Crawl");
    expect(await screen.findByText("Error: Invalid JSON schema. Please enter valid JSON.")).toBeTruthy();
    expect(callOf("start_crawl")).toHaveLength(0);
  });

  it("lists batch events with their errors and ends on batch_done; a failed batch shows its error and frees the button", async () => {
    bridge.answers.batch_crawl = (args: Record<string, unknown>) => {
      bridge.emit("batch-progress", { type: "urls_found", count: 2 });
      bridge.emit("batch-progress", { index: 1, total: 2, type: "crawl_start", url: "https://a.example" });
      if (args.file === "bad.txt") return new Error("Could not read the URL list bad.txt: No such file or directory");
      bridge.emit("batch-progress", { job_id: "abcdefghij", page_count: 4, type: "crawl_complete" });
      bridge.emit("batch-progress", { index: 2, total: 2, type: "crawl_start", url: "https://b.example" });
      bridge.emit("batch-progress", {
        error: "Failed to save the crawl results: No space left on device",
        job_id: "klmnopqrst",
        status: "failed",
        type: "crawl_ended",
      });
      bridge.emit("batch-progress", { error: "HTTP 400: bad url", type: "crawl_failed", url: "https://c.example" });
      bridge.emit("batch-progress", { started: 1, total: 2, type: "batch_done" });
      return ["abcdefghij"];
    };
    renderAt("/new?action=crawl&batch=true");
    await listening("batch-progress");
    typeUrl("urls.txt");
    click("Start Batch");
    expect(await screen.findByText("Batch done")).toBeTruthy();
    expect(screen.getByText("URLs found")).toBeTruthy();
    expect(screen.getByText("abcdefgh")).toBeTruthy();
    expect(screen.getByText("4 pages")).toBeTruthy();
    // Every error a batch event carries is shown on its row.
    expect(screen.getByText("Failed to save the crawl results: No space left on device")).toBeTruthy();
    expect(screen.getByText("HTTP 400: bad url")).toBeTruthy();
    expect(callOf("batch_crawl")[0].args).toEqual({
      file: "urls.txt",
      payload: { url: "", limit: 100, rejectResourceTypes: ["image", "media", "font", "stylesheet"] },
      wait: true,
      formats: ["html", "markdown"],
    });
    click("Clear");
    expect(screen.queryByText("Batch done")).toBeNull();

    typeUrl("bad.txt");
    click("Start Batch");
    expect(
      await screen.findByText("Error: Could not read the URL list bad.txt: No such file or directory"),
    ).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start Batch" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
