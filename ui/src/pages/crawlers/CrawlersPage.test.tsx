import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import backend from "@/lib/backend-errors.json";
import { createQueryClient } from "@/lib/queries";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { CrawlersPage } from "./CrawlersPage";

vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
});
afterEach(cleanup);

let client: ReturnType<typeof createQueryClient>;
const renderPage = () =>
  render(
    <QueryClientProvider client={(client = createQueryClient())}>
      <CrawlersPage />
    </QueryClientProvider>,
  );
const choose = (label: string) => fireEvent.click(screen.getByRole("radio", { name: label }));
const query = (text: string) =>
  fireEvent.change(document.getElementById("crawler-query")!, { target: { value: text } });
const run = () => screen.getByRole("button", { name: "Run Crawler" }) as HTMLButtonElement;

describe("crawler run form", () => {
  it("sends the defaults and the query as typed, and takes a completion that beats the answer", async () => {
    bridge.answers.run_crawler = () => {
      bridge.emit("crawler-complete", { task_id: "other", error: "x" });
      bridge.emit("crawler-complete", {
        task_id: "t1",
        crawler_id: "amazon_search",
        filepath: "a.json",
        item_count: 1,
      });
      return "t1";
    };
    renderPage();
    client.setQueryData(["crawler-history"], []);
    choose("Amazon Search");
    expect(run().disabled).toBe(true);
    query("   ");
    expect(run().disabled).toBe(true);
    query(" laptop ");
    fireEvent.click(run());
    expect(await screen.findByText("Found 1 item. Results saved.")).toBeTruthy();
    expect(screen.queryByText(/^Error:/)).toBeNull();
    // The run's entry is in the crawlers' log, which is read again.
    expect(client.getQueryState(["crawler-history"])?.isInvalidated).toBe(true);
    expect(bridge.calls[0]).toEqual({
      command: "run_crawler",
      args: {
        input: {
          crawlerId: "amazon_search",
          params: { query: " laptop ", pages: "1", domain: "com" },
          outputFormat: "json",
        },
      },
    });
  });

  it("shows a saved run that the crawler log could not take, with the reason", async () => {
    bridge.answers.run_crawler = () => {
      bridge.emit("crawler-complete", {
        task_id: "t5",
        crawler_id: "amazon_search",
        filepath: "a.json",
        item_count: 2,
        history_error: "Failed to write crawler log: No space left on device",
      });
      return "t5";
    };
    renderPage();
    choose("Amazon Search");
    query("laptop");
    fireEvent.click(run());
    expect(await screen.findByText("Found 2 items. Results saved.")).toBeTruthy();
    expect(screen.getByText("Error: Failed to write crawler log: No space left on device")).toBeTruthy();
  });

  it("shows progress of its own run and the friendly error of its failure", async () => {
    bridge.answers.run_crawler = "t2";
    renderPage();
    choose("Walmart Search");
    query("coffee");
    fireEvent.change(document.getElementById("crawler-output")!, { target: { value: "csv" } });
    fireEvent.click(run());
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    expect(bridge.calls[0].args).toEqual({
      input: { crawlerId: "walmart_search", params: { query: "coffee", pages: "1" }, outputFormat: "csv" },
    });
    await screen.findByText("Running crawler...");
    act(() => bridge.emit("crawler-progress", { task_id: "t9", page: 5, total_pages: 9 }));
    act(() => bridge.emit("crawler-progress", { task_id: "t2", page: 1, total_pages: 2 }));
    expect(screen.getByText("Fetching page 1 of 2...")).toBeTruthy();
    // A wait for the service's rate limit shows for as long as it lasts, then the page again.
    vi.useFakeTimers();
    try {
      act(() => bridge.emit("crawler-progress", { task_id: "t2", page: 1, total_pages: 2, retry_in: 5 }));
      expect(screen.getByText("Waiting for the service's rate limit (5 s) \u2014 page 1 of 2")).toBeTruthy();
      act(() => vi.advanceTimersByTime(5000));
      expect(screen.getByText("Fetching page 1 of 2...")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
    act(() => bridge.emit("crawler-complete", { task_id: "t2", error: backend.missing_credentials }));
    // The outcome reaches the screen through the query client's next notification.
    expect(await screen.findByText(/^Error: Cloudflare credentials are not configured/)).toBeTruthy();
    expect(run().disabled).toBe(false);
    // The run listened for its own events only while it ran.
    expect(bridge.listenerCount("crawler-complete")).toBe(0);
  });

  it("keeps a run and its progress while the page is left, and shows its outcome on coming back", async () => {
    bridge.answers.run_crawler = "t5";
    const page = renderPage();
    choose("Walmart Search");
    query("coffee");
    fireEvent.click(run());
    act(() => bridge.emit("crawler-progress", { task_id: "t5", page: 2, total_pages: 3 }));
    await screen.findByText("Fetching page 2 of 3...");
    page.unmount();
    act(() => bridge.emit("crawler-progress", { task_id: "t5", page: 3, total_pages: 3 }));
    renderPage();
    choose("Walmart Search");
    expect(await screen.findByText("Fetching page 3 of 3...")).toBeTruthy();
    expect(run().getAttribute("aria-disabled")).toBe("true");
    act(() => bridge.emit("crawler-complete", { task_id: "t5", filepath: "output/crawlers/w.json", item_count: 4 }));
    expect(await screen.findByText("Found 4 items. Results saved.")).toBeTruthy();
    expect(screen.getByText("w.json")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Found 4 items. Results saved.");
  });

  it("shows each crawler's own run and resets the fields when another crawler is chosen", async () => {
    bridge.answers.run_crawler = new Error("invalid args `input` for command `run_crawler`: missing field `crawlerId`");
    renderPage();
    choose("Amazon Search");
    query("x");
    fireEvent.change(document.getElementById("crawler-output")!, { target: { value: "csv" } });
    fireEvent.click(run());
    expect(await screen.findByText(/^Error: invalid args/)).toBeTruthy();
    choose("Walmart Search");
    expect(screen.queryByText(/^Error:/)).toBeNull();
    expect((document.getElementById("crawler-query") as HTMLInputElement).value).toBe("");
    expect((document.getElementById("crawler-output") as HTMLSelectElement).value).toBe("csv");
    // Each crawler keeps its own last run.
    choose("Amazon Search");
    expect(screen.getByText(/^Error: invalid args/)).toBeTruthy();
  });
});
