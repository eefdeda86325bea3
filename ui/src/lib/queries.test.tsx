import { onlineManager, useMutation, useQuery } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { hookHarness } from "@/test/screens";
import { listJobs, searchResults } from "./api";
import { jsonEqual, keepWhenEqual } from "./queries";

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

describe("sharing of re-read lists", () => {
  const job = { job_id: "a", label: null, payload: { formats: ["html"], depth: 2 }, page_count: 0 };

  it.each<[string, unknown, unknown, boolean]>([
    ["equal nested values", job, structuredClone(job), true],
    ["keys in another order", { a: 1, b: [2] }, { b: [2], a: 1 }, true],
    ["a nested value differs", job, { ...job, payload: { formats: ["md"], depth: 2 } }, false],
    ["a key more", { a: 1 }, { a: 1, b: undefined }, false],
    ["a key less", { a: 1, b: 2 }, { a: 1 }, false],
    ["another key", { a: 1 }, { b: 1 }, false],
    ["arrays of other lengths", [1, 2], [1, 2, 3], false],
    ["an array and an object", [], {}, false],
    ["null and an object", null, {}, false],
    ["0 and false", 0, false, false],
  ])("%s", (_name, a, b, equal) => {
    expect(jsonEqual(a, b)).toBe(equal);
    expect(jsonEqual(b, a)).toBe(equal);
  });

  it("keeps the held list when equal, and its unchanged elements when not", () => {
    const held = [structuredClone(job), { ...structuredClone(job), job_id: "b" }];
    expect(keepWhenEqual(held, structuredClone(held))).toBe(held);
    const next = structuredClone(held);
    next[1].page_count = 3;
    const shared = keepWhenEqual(held, next) as typeof held;
    expect(shared).toEqual(next);
    expect(shared[0]).toBe(held[0]);
    expect(keepWhenEqual(undefined, next)).toBe(next);
  });

  it("keeps the held parts of a changed answer, frozen as answers are, and knows that answer again at once", async () => {
    const first = [structuredClone(job), { ...structuredClone(job), job_id: "b", payload: { formats: [], depth: 1 } }];
    let answer = first;
    h.bridge.answers.list_jobs = () => answer;
    const { result } = renderHook(
      () => useQuery({ queryKey: ["jobs"], queryFn: listJobs, structuralSharing: keepWhenEqual }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.data).toBe(first));
    expect(Object.isFrozen(first[1].payload)).toBe(true);
    const changed = structuredClone(first);
    changed[1].page_count = 3;
    answer = changed;
    await act(() => result.current.refetch());
    await waitFor(() => expect(result.current.data).toEqual(changed));
    const kept = result.current.data!;
    expect(kept[0]).toBe(first[0]);
    expect(kept[1].payload).toBe(first[1].payload);
    expect(Object.isFrozen(kept) && Object.isFrozen(kept[1])).toBe(true);
    // The bridge answers an unchanged answer with the object it gave before.
    const again = await act(() => result.current.refetch());
    expect(again.data).toBe(kept);
  });
});
