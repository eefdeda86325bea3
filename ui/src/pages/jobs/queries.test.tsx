import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { hookHarness } from "@/test/screens";
import { useDeleteJobs, useJobDetail, useJobs } from "./queries";

const { h, wrapper, count } = hookHarness();

describe("queries", () => {
  it("job detail sends nothing for an empty id", async () => {
    h.bridge.answers.get_job_detail = { job_id: "j" };
    const { result } = renderHook(() => useJobDetail(""), { wrapper });
    await act(async () => {});
    expect(count("get_job_detail")).toBe(0);
    expect(result.current.data).toBeUndefined();
  });
});

describe("mutations", () => {
  it("deleting jobs re-reads the job list but keeps a cached job", async () => {
    h.bridge.answers.list_jobs = [{ job_id: "j", status: "pending" }];
    h.bridge.answers.get_job_detail = { job_id: "j", status: "pending" };
    h.bridge.answers.delete_jobs = null;
    const { result } = renderHook(() => ({ jobs: useJobs(), job: useJobDetail("j"), del: useDeleteJobs() }), {
      wrapper,
    });
    await waitFor(() => expect(result.current.job.data).toBeTruthy());
    await waitFor(() => expect(result.current.jobs.data).toBeTruthy());
    h.bridge.answers.list_jobs = [];
    await act(() => result.current.del.mutateAsync({ ids: ["j"], deleteFiles: true }));
    await waitFor(() => expect(result.current.jobs.data).toEqual([]));
    expect(count("list_jobs")).toBe(2);
    expect(count("get_job_detail")).toBe(1);
    expect(result.current.job.data).toEqual({ job_id: "j", status: "pending" });
    expect(h.bridge.calls.find((c) => c.command === "delete_jobs")?.args).toEqual({ ids: ["j"], deleteFiles: true });
  });

  it("a delete whose folders could not all be removed still re-reads the job list", async () => {
    h.bridge.answers.list_jobs = [{ job_id: "j", status: "completed" }];
    h.bridge.answers.delete_jobs = new Error("Jobs deleted but some output files could not be removed: busy");
    const { result } = renderHook(() => ({ jobs: useJobs(), del: useDeleteJobs() }), { wrapper });
    await waitFor(() => expect(result.current.jobs.data).toBeTruthy());
    h.bridge.answers.list_jobs = [];
    await act(() => result.current.del.mutateAsync({ ids: ["j"], deleteFiles: true }).catch(() => {}));
    await waitFor(() => expect(result.current.jobs.data).toEqual([]));
    expect(count("list_jobs")).toBe(2);
  });
});
