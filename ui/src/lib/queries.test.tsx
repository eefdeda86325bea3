import { onlineManager, useMutation, useQuery } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { hookHarness } from "../test/screens";
import { listJobs, searchResults } from "./api";

const { h, wrapper, count } = hookHarness();

describe("queries", () => {
  it("retries a failed read once, a second later, then reports the error", async () => {
    h.bridge.answers.list_jobs = new Error("Parse error");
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
    h.bridge.answers.list_jobs = [];
    h.bridge.answers.search_results = [];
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
