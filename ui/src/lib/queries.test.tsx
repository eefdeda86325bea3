import { onlineManager, QueryClientProvider, useMutation, useQuery } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { listJobs, searchResults } from "./api";
import { createQueryClient } from "./queries";

let bridge: MockBridge;
let client: ReturnType<typeof createQueryClient>;
const wrapper = ({ children }: { children: ReactNode }) => (
  <QueryClientProvider client={client}>{children}</QueryClientProvider>
);
const count = (command: string) => bridge.calls.filter((c) => c.command === command).length;

beforeEach(() => {
  bridge = installMockBridge();
  client = createQueryClient();
});
afterEach(() => {
  cleanup();
  client.clear();
});

describe("queries", () => {
  it("retries a failed read once, a second later, then reports the error", async () => {
    bridge.answers.list_jobs = new Error("Parse error");
    const started = Date.now();
    const { result } = renderHook(() => useQuery({ queryKey: ["jobs"], queryFn: listJobs }), { wrapper });
    await waitFor(() => expect(result.current.isError).toBe(true), { timeout: 3000 });
    expect(count("list_jobs")).toBe(2);
    expect(Date.now() - started).toBeGreaterThanOrEqual(900);
    expect(result.current.error).toBe("Parse error");
  });
});

describe("the back end is local", () => {
  it("reads and commands do not wait for the network", async () => {
    bridge.answers.list_jobs = [];
    bridge.answers.search_results = [];
    onlineManager.setOnline(false);
    try {
      const { result } = renderHook(
        () => ({
          jobs: useQuery({ queryKey: ["jobs"], queryFn: listJobs }),
          search: useMutation({ mutationFn: () => searchResults("j", "q") }),
        }),
        { wrapper },
      );
      await waitFor(() => expect(result.current.jobs.data).toEqual([]));
      await act(() => result.current.search.mutateAsync());
      expect(count("search_results")).toBe(1);
    } finally {
      onlineManager.setOnline(true);
    }
  });
});
