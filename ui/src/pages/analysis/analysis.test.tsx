import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { createQueryClient } from "@/lib/queries";
import { PICKED_JOB as JOB } from "@/test/fixtures";
import { installMockBridge, type MockBridge } from "@/test/mockBridge";
import { DiffPage } from "./DiffPage";
import { SearchPage } from "./SearchPage";
import { StatisticsPage } from "./StatisticsPage";

vi.setConfig({ testTimeout: 30000 });
configure({ asyncUtilTimeout: 5000 });

let bridge: MockBridge;
beforeEach(() => {
  bridge = installMockBridge();
  bridge.answers.list_jobs = [JOB];
});
afterEach(cleanup);

function renderAt(path: string, page: ReactNode) {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>{page}</MemoryRouter>
    </QueryClientProvider>,
  );
}
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const manual = () => screen.getAllByPlaceholderText("Paste job ID") as HTMLInputElement[];

describe("job picker", () => {
  it("shows a listed id in the select and any other id in the field", async () => {
    renderAt("/stats?jobId=job-aaaaaaaaaa", <StatisticsPage />);
    const select = screen.getByRole("combobox", { name: "Job ID" }) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("job-aaaaaaaaaa"));
    expect(screen.getByText("https://a.example (Completed) - job-aaaa... [wk]")).toBeTruthy();
    expect(manual()[0].value).toBe("");
    expect(bridge.calls.some((c) => c.command === "get_statistics")).toBe(false);
    fireEvent.change(manual()[0], { target: { value: "elsewhere" } });
    expect(select.value).toBe("");
    expect(manual()[0].value).toBe("elsewhere");
    fireEvent.change(select, { target: { value: "" } });
    expect(button("Get Statistics").disabled).toBe(true);
  });
});

describe("statistics", () => {
  it("formats the figures and falls back to outline badges", async () => {
    bridge.answers.get_statistics = {
      job_status: "completed",
      total_records: 3,
      status_breakdown: { completed: 2, unknown: 1 },
      total_content_size_bytes: 1572864,
      total_content_size_mb: 1.5,
      browser_seconds: 0.125,
    };
    renderAt("/stats?jobId=job-aaaaaaaaaa", <StatisticsPage />);
    fireEvent.click(button("Get Statistics"));
    expect(await screen.findByText("1.5 MB")).toBeTruthy();
    expect(screen.getByText("0.13s")).toBeTruthy();
    expect(screen.getByText("Unknown").className).toContain("border-border");
  });

  it("reports a job without a saved crawl", async () => {
    bridge.answers.get_statistics = null;
    renderAt("/stats?jobId=x", <StatisticsPage />);
    fireEvent.click(button("Get Statistics"));
    expect(await screen.findByText("Error: No results found for this job ID")).toBeTruthy();
  });
});

describe("search", () => {
  it("sends the query untrimmed and counts the hits", async () => {
    bridge.answers.search_results = [{ url: "https://a.example/only-url", snippet: "" }];
    renderAt("/search?jobId=j", <SearchPage />);
    fireEvent.change(screen.getByPlaceholderText("Search text..."), { target: { value: "  " } });
    fireEvent.click(button("Search"));
    expect(await screen.findByText("1 result found")).toBeTruthy();
    expect(bridge.calls.find((c) => c.command === "search_results")!.args).toEqual({ jobId: "j", query: "  " });
  });

  it("shows a failure through friendlyError", async () => {
    bridge.answers.search_results = new Error("Permission denied (os error 13)");
    renderAt("/search?jobId=j", <SearchPage />);
    fireEvent.change(screen.getByPlaceholderText("Search text..."), { target: { value: "q" } });
    fireEvent.click(button("Search"));
    expect(await screen.findByText(/^Error: Permission denied\. The app may not have access/)).toBeTruthy();
  });
});

describe("diff", () => {
  it("needs both jobs, then lists the three groups", async () => {
    bridge.answers.diff_crawls = { added: [], removed: [], common: ["https://a.example/"], count_a: 1, count_b: 1 };
    renderAt("/diff?jobA=job-aaaaaaaaaa", <DiffPage />);
    expect(button("Compare").disabled).toBe(true);
    fireEvent.change(manual()[1], { target: { value: "job-aaaaaaaaaa" } });
    fireEvent.click(button("Compare"));
    expect(await screen.findByTitle("https://a.example/")).toBeTruthy();
    expect(screen.getAllByText("None")).toHaveLength(2);
    expect(bridge.calls.find((c) => c.command === "diff_crawls")!.args).toEqual({
      jobA: "job-aaaaaaaaaa",
      jobB: "job-aaaaaaaaaa",
    });
  });

  it("reports a missing saved crawl", async () => {
    bridge.answers.diff_crawls = null;
    renderAt("/diff?jobA=a&jobB=b", <DiffPage />);
    fireEvent.click(button("Compare"));
    expect(await screen.findByText("Error: Could not find results for one or both jobs")).toBeTruthy();
  });
});
