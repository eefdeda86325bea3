import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import backend from "@/lib/backend-errors.json";
import { createQueryClient } from "@/lib/queries";
import { alertRegion } from "@/test/announced";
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
// The shell's alert region, which the forms tell their failures to.
let alerts: HTMLElement;
function renderAt(path: string) {
  client = createQueryClient();
  alerts = alertRegion();
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>
        <NewTaskPage />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const field = () => document.getElementById("task-url") as HTMLInputElement;
const typeUrl = (text: string) => fireEvent.change(field(), { target: { value: text } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
// A choice of a radio group: the mode or a task type.
const choose = (name: string) => fireEvent.click(screen.getByRole("radio", { name }));
const callOf = (command: string) => bridge.calls.filter((c) => c.command === command);
// What a busy button says runs; null while it is not busy.
const busy = (button: HTMLElement) =>
  button.getAttribute("aria-disabled") === "true" ? button.getAttribute("aria-description") : null;

describe("new task page", () => {
  it("takes the task type and batch mode from the query", async () => {
    renderAt("/new?action=crawl&batch=true");
    expect(await screen.findByText("URL File")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start Batch" })).toBeTruthy();
    choose("Single");
    expect(screen.getByText("URL")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start Crawl" })).toBeTruthy();
  });

  it("shows no form until a type is chosen, and keeps the typed texts across types and modes", async () => {
    renderAt("/new?action=bogus");
    expect(document.querySelector("form")).toBeNull();
    typeUrl("a.example");
    choose("Batch");
    expect(screen.getByText("URLs (one per line)")).toBeTruthy();
    choose("Single");
    expect(field().value).toBe("a.example");
    // A batch's file and URL list each stay as typed while the type changes, and while the page is left.
    choose("Crawl");
    choose("Batch");
    typeUrl("urls.txt");
    choose("Screenshot");
    typeUrl("b.example\nc.example");
    choose("Crawl");
    expect(field().value).toBe("urls.txt");
    cleanup();
    renderAt("/new");
    expect(field().value).toBe("urls.txt");
    choose("Screenshot");
    expect(field().value).toBe("b.example\nc.example");
    choose("Single");
    expect(field().value).toBe("a.example");
  });

  it("ties the one-line URL field to the chosen form, so that Enter in it submits that form", async () => {
    renderAt("/new?action=markdown");
    const field = () => document.getElementById("task-url") as HTMLInputElement;
    await waitFor(() => expect(field().form).toBe(document.querySelector("form")));
    choose("Crawl");
    expect(field().form).toBe(document.querySelector("form"));
    choose("Batch");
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
    choose("Batch");
    expect(screen.queryByText("Screenshot saved successfully.")).toBeNull();
    choose("Single");
    expect(screen.getByText("Screenshot saved successfully.")).toBeTruthy();
  });

  it("has the kind's history list read again once its task has saved a file", async () => {
    bridge.answers.fetch_links = "t3";
    renderAt("/new?action=links");
    client.setQueryData(["links-history"], []);
    client.setQueryData(["content-history"], []);
    typeUrl("a.example");
    click("Fetch Links");
    await waitFor(() => expect(callOf("fetch_links")).toHaveLength(1));
    expect(client.getQueryState(["links-history"])?.isInvalidated).toBe(false);
    act(() => bridge.emit("links-complete", { task_id: "t3", filepath: "output/links/a.json" }));
    expect(await screen.findByText("Links saved successfully.")).toBeTruthy();
    expect(client.getQueryState(["links-history"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["content-history"])?.isInvalidated).toBe(false);
    expect(screen.queryByText(/^Error:/)).toBeNull();
  });

  it("shows a saved page whose history entry could not be written, with the reason", async () => {
    bridge.answers.fetch_content = "t4";
    renderAt("/new?action=content");
    typeUrl("a.example");
    click("Fetch Content");
    await waitFor(() => expect(callOf("fetch_content")).toHaveLength(1));
    const reason = "The history entry could not be written: No space left on device";
    act(() =>
      bridge.emit("content-complete", { task_id: "t4", filepath: "output/content/a.html", history_error: reason }),
    );
    expect(await screen.findByText(/saved successfully/)).toBeTruthy();
    expect(screen.getByText(`Error: ${reason}`)).toBeTruthy();
  });

  it("stays running until its own task completes, then shows the friendly error", async () => {
    bridge.answers.fetch_markdown = "t2";
    renderAt("/new?action=markdown");
    typeUrl("a.example");
    click("Fetch Markdown");
    await waitFor(() => expect(callOf("fetch_markdown")).toHaveLength(1));
    act(() => bridge.emit("markdown-complete", { task_id: "t9", filepath: "x.md" }));
    expect(screen.getByText("Fetching markdown...")).toBeTruthy();
    // The running button keeps focus and says what runs; it does nothing while it does.
    const runButton = screen.getByRole("button", { name: "Fetch Markdown" });
    runButton.focus();
    expect(busy(runButton)).toBe("Fetching markdown...");
    click("Fetch Markdown");
    expect(document.activeElement).toBe(runButton);
    expect(callOf("fetch_markdown")).toHaveLength(1);
    act(() => bridge.emit("markdown-complete", { task_id: "t2", error: "HTTP 429: slow down" }));
    expect(await screen.findByText(/^Error: Rate limited by the API/)).toBeTruthy();
    expect(screen.queryByText("Fetching markdown...")).toBeNull();
  });

  it("shows each mode its own run's failure, told at once in words", async () => {
    bridge.answers.fetch_markdown = new Error("HTTP 429: slow down");
    bridge.answers.batch_markdown = new Error(backend.missing_credentials);
    renderAt("/new?action=markdown");
    typeUrl("a.example");
    click("Fetch Markdown");
    const single = "Error: Rate limited by the API. Please wait a moment before trying again.";
    expect(await screen.findByText(single)).toBeTruthy();
    await waitFor(() => expect(alerts.textContent).toBe(single));
    choose("Batch");
    expect(screen.queryByText(/^Error:/)).toBeNull();
    typeUrl("a.example");
    click("Fetch Markdown");
    const batch = await screen.findByText(/^Error: Cloudflare credentials are not configured/);
    await waitFor(() => expect(alerts.textContent).toBe(batch.textContent));
    choose("Single");
    expect(screen.getAllByText(/^Error:/).map((e) => e.textContent)).toEqual([single]);
    // Shown again, a failure is not told again.
    alerts.textContent = "";
    choose("Batch");
    choose("Single");
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(alerts.textContent).toBe("");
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
    const reason = "The history entry could not be written: invalid type: map, expected a sequence";
    bridge.answers.batch_screenshots = {
      results: [
        { url: "https://a.example", filepath: "output\\screenshots\\a.png", error: null },
        { url: "https://b.example", filepath: null, error: "HTTP 500: boom" },
        { url: "https://c.example", filepath: "output/screenshots/c.png", error: null, history_error: reason },
      ],
    };
    renderAt("/new?action=screenshot&batch=true");
    fireEvent.change(document.getElementById("task-url")!, {
      target: { value: "a.example\r\n\r\nb.example\nc.example" },
    });
    click("Take Screenshots");
    expect(await screen.findByText("a.png")).toBeTruthy();
    expect(screen.getByText("FAIL")).toBeTruthy();
    // A row's failure in words, the back end's text as its tooltip.
    expect(screen.getByText("The service failed: boom (HTTP 500)").title).toBe("HTTP 500: boom");
    expect(screen.queryByText(/Error:/)).toBeNull();
    // A saved row whose history entry is missing says why.
    expect(screen.getByText(reason).title).toBe(reason);
    expect(callOf("batch_screenshots")[0].args).toEqual({
      urls: ["https://a.example", "https://b.example", "https://c.example"],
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
    await waitFor(() => expect(bridge.listenerCount("page-batch-progress")).toBe(1));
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

  it("shows a single task's wait for the service's rate limit, on the form and in its status region", async () => {
    bridge.answers.fetch_markdown = () => {
      // A wait told before the command's answer, and another task's.
      bridge.emit("page-task-progress", { task_id: "other", retry_in: 3 });
      bridge.emit("page-task-progress", { task_id: "t1", retry_in: 8 });
      return "t1";
    };
    renderAt("/new?action=markdown");
    typeUrl("a.example");
    click("Fetch Markdown");
    const text = "Waiting for the service's rate limit (8 s)";
    expect(await screen.findByText(text, { selector: "span" })).toBeTruthy();
    expect(screen.getAllByRole("status").some((region) => region.textContent === text)).toBe(true);
    expect(screen.queryByText(/\(3 s\)/)).toBeNull();
    act(() => bridge.emit("markdown-complete", { task_id: "t1", filepath: "output/markdown/a.md" }));
    expect(await screen.findByText("a.md")).toBeTruthy();
    expect(screen.queryByText(text)).toBeNull();
  });

  it("needs a selector for scrape and HTML for a PDF from HTML", async () => {
    renderAt("/new?action=scrape");
    typeUrl("a.example");
    const scrape = () => screen.getByRole("button", { name: "Scrape Page" }) as HTMLButtonElement;
    expect(scrape().disabled).toBe(true);
    fireEvent.change(document.getElementById("scrape-selector")!, { target: { value: "h1" } });
    expect(scrape().disabled).toBe(false);
    choose("PDF");
    click("From HTML");
    expect((screen.getByRole("button", { name: "Generate PDF" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("what a run leaves", () => {
  it("refuses a URL that is no web address before anything is sent, in the field and in a list", async () => {
    renderAt("/new?action=content");
    for (const [text, refusal] of [
      ["not a url ::", "Error: Not a web address: not a url ::"],
      ["ftp://files.example", "Error: Only http and https addresses can be used: ftp://files.example"],
      ["   ", "Error: Enter a web address."],
    ]) {
      typeUrl(text);
      click("Fetch Content");
      expect(await screen.findByText(refusal)).toBeTruthy();
      await waitFor(() => expect(alerts.textContent).toBe(refusal));
    }
    choose("Batch");
    typeUrl("a.example\njavascript:alert(1)");
    click("Fetch Content");
    expect(
      await screen.findByText(
        "Error: URL 2 of the list: Only http and https addresses can be used: javascript:alert(1)",
      ),
    ).toBeTruthy();
    choose("Crawl");
    choose("Single");
    typeUrl("a b");
    click("Start Crawl");
    expect(await screen.findByText("Error: Not a web address: a b")).toBeTruthy();
    expect(bridge.calls).toEqual([]);
  });

  it("keeps a running task and its outcome while the page is left, then names the file and opens it", async () => {
    bridge.answers.generate_pdf = "t7";
    bridge.serviceAnswers["opener.open_path"] = null;
    bridge.serviceAnswers["opener.reveal_item_in_dir"] = null;
    const page = renderAt("/new?action=pdf");
    typeUrl("a.example");
    click("Generate PDF");
    await waitFor(() => expect(callOf("generate_pdf")).toHaveLength(1));
    expect(screen.getByRole("status").textContent).toBe("Generating PDF...");
    page.unmount();
    renderAt("/new?action=screenshot");
    expect(screen.queryByText("Generating PDF...")).toBeNull();
    choose("PDF");
    expect(screen.getByText("Generating PDF...")).toBeTruthy();
    expect(busy(screen.getByRole("button", { name: "Generate PDF" }))).toBe("Generating PDF...");
    act(() => bridge.emit("pdf-complete", { task_id: "t7", filepath: "output/pdfs/a.example_20260101.pdf" }));
    expect(await screen.findByText("PDF saved successfully.")).toBeTruthy();
    expect(screen.getByText("a.example_20260101.pdf")).toBeTruthy();
    expect(screen.getByText("output/pdfs")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("PDF saved successfully. Saved as a.example_20260101.pdf.");
    click("Open");
    click("Show in folder");
    await waitFor(() =>
      expect(bridge.services).toEqual([
        { name: "opener.open_path", args: { path: "output/pdfs/a.example_20260101.pdf" } },
        { name: "opener.reveal_item_in_dir", args: { path: "output/pdfs/a.example_20260101.pdf" } },
      ]),
    );
  });

  it("offers the mode and the task types as radio groups", async () => {
    renderAt("/new?action=markdown");
    const radio = (name: string) => screen.getByRole("radio", { name }) as HTMLInputElement;
    expect(radio("Markdown").checked).toBe(true);
    expect(radio("Single").checked).toBe(true);
    expect(screen.getByRole("group", { name: "Task type" })).toBeTruthy();
    choose("Batch");
    expect(radio("Batch").checked).toBe(true);
    expect(radio("Single").checked).toBe(false);
    choose("Single");
    expect(screen.getByRole("button", { name: "Advanced Options" }).getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Advanced Options" }));
    expect(screen.getByRole("button", { name: "Advanced Options" }).getAttribute("aria-expanded")).toBe("true");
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
    bridge.answers.get_job_detail = { job_id: "j1", output_dir: "a.example_20260101_100000" };
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawl completed! 0 pages crawled.")).toBeTruthy();
    expect(screen.queryByText(/Crawling\.\.\./)).toBeNull();
    // The card names the crawl's folder, read from its job.
    expect(screen.getByText("output/crawls/a.example_20260101_100000")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open" })).toBeTruthy();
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
    ["a failure status", { status: "errored" }, ["Crawl ended: Errored"]],
    [
      "a failure status with its error",
      { status: "cancelled_due_to_timeout", error: "HTTP 429: slow down" },
      ["Crawl ended: Cancelled: timed out", "Rate limited by the API. Please wait a moment before trying again."],
    ],
    [
      "a completed crawl whose pages could not all be saved",
      { status: "completed", page_count: 3, error: "Failed to write file: No space left on device" },
      ["Crawl completed! 3 pages crawled.", "Failed to write file: No space left on device"],
    ],
  ])("shows the ending of %s and keeps the job card", async (_name, ending, texts) => {
    bridge.answers.start_crawl = "j2";
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (Started)")).toBeTruthy();
    act(() => bridge.emit("crawl-status", { job_id: "j2", status: "processing" }));
    expect(screen.getByText("Crawling... (Processing)")).toBeTruthy();
    expect(screen.queryByText(/Crawl ended/)).toBeNull();
    act(() => bridge.emit("crawl-complete", { job_id: "j2", ...ending }));
    expect(await screen.findByText(texts[0])).toBeTruthy();
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    if (ending.status !== "completed") expect(screen.getByText("j2")).toBeTruthy();
    expect(screen.queryByText("Status:")).toBeNull();
    expect(screen.queryByText(/Crawling/)).toBeNull();
  });

  it("calls a crawl completed only once its pages are saved", async () => {
    bridge.answers.start_crawl = "j3";
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (Started)")).toBeTruthy();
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
    expect(await screen.findByText("Crawl failed:")).toBeTruthy();
    expect(screen.getByText("Failed to fetch the crawl's records: HTTP 502: bad gateway")).toBeTruthy();
    expect(screen.queryByText(/Crawl completed/)).toBeNull();
    expect(screen.queryByText(/Saving/)).toBeNull();
  });

  it("shows a wait for the service's rate limit for as long as it lasts, in the form and the batch list", async () => {
    bridge.answers.start_crawl = "j4";
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (Started)")).toBeTruthy();
    vi.useFakeTimers();
    try {
      act(() => bridge.emit("crawl-status", { job_id: "j4", retry_in: 8, status: "" }));
      expect(screen.getByText("Waiting for the service's rate limit (8 s)")).toBeTruthy();
      act(() => vi.advanceTimersByTime(8000));
      expect(screen.getByText("Crawling... (Started)")).toBeTruthy();
      act(() => bridge.emit("crawl-status", { job_id: "j4", retry_in: 4, status: "running" }));
      act(() => bridge.emit("crawl-status", { job_id: "j4", status: "running" }));
      expect(screen.getByText("Crawling... (Running)")).toBeTruthy();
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

  it("says while a watch holds on through a failure of the service, in the form and the batch list", async () => {
    bridge.answers.start_crawl = "j6";
    renderAt("/new?action=crawl");
    typeUrl("a.example");
    click("Start Crawl");
    expect(await screen.findByText("Crawling... (Started)")).toBeTruthy();
    const outage = "The service is not answering (HTTP 502); still watching, next try in 20 s";
    act(() => bridge.emit("crawl-status", { job_id: "j6", next_try_in: 20, not_answering: "HTTP 502", status: "" }));
    expect(screen.getByText(outage, { selector: "span" })).toBeTruthy();
    expect(screen.getAllByRole("status").some((region) => region.textContent === outage)).toBe(true);
    await waitFor(() => expect(alerts.textContent).toBe("The service is not answering (HTTP 502); still watching"));
    // No answer has told a status yet: the one the crawl started with stays.
    expect(screen.getByText("Status:").textContent).toContain("Started");
    act(() => bridge.emit("crawl-status", { job_id: "j6", status: "running" }));
    expect(screen.getByText("Crawling... (Running)")).toBeTruthy();
    expect(screen.queryByText(/not answering/)).toBeNull();

    cleanup();
    bridge.answers.batch_crawl = () => new Promise(() => {});
    renderAt("/new?action=crawl&batch=true");
    typeUrl("urls.txt");
    click("Start Batch");
    await waitFor(() => expect(callOf("batch_crawl")).toHaveLength(1));
    const where = { index: 1, total: 1, url: "https://a.example", job_id: "j7" };
    act(() => bridge.emit("batch-progress", { ...where, type: "crawl_waiting" }));
    act(() =>
      bridge.emit("batch-progress", { ...where, next_try_in: 6, not_answering: "HTTP 503", type: "not_answering" }),
    );
    const told = "The service is not answering (HTTP 503); still watching, next try in 6 s";
    expect(within(screen.getByTestId("batch-events")).getByText(told)).toBeTruthy();
    expect(screen.getAllByRole("status").some((region) => region.textContent === told)).toBe(true);
    await waitFor(() => expect(alerts.textContent).toBe("The service is not answering (HTTP 503); still watching"));
    act(() => bridge.emit("batch-progress", { ...where, page_count: 3, type: "crawl_complete" }));
    expect(screen.queryByText(told)).toBeNull();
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
    typeUrl("urls.txt");
    click("Start Batch");
    expect(await screen.findByText("Batch done")).toBeTruthy();
    expect(screen.getByText("URLs found")).toBeTruthy();
    expect(screen.getByText("2 URLs")).toBeTruthy();
    expect(screen.getByText("abcdefgh")).toBeTruthy();
    expect(screen.getByText("4 pages")).toBeTruthy();
    // Every error a batch event carries is shown on its row.
    expect(screen.getByText("Failed to save the crawl results: No space left on device")).toBeTruthy();
    expect(screen.getByText("The service failed: bad url (HTTP 400)")).toBeTruthy();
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
