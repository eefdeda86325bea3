import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../lib/queries";
import { installMockBridge, type MockBridge } from "../../test/mockBridge";
import { useDeleteJobs, useJobDetail, useJobs } from "./queries";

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
  it("job detail sends nothing for an empty id", async () => {
    bridge.answers.get_job_detail = { job_id: "j" };
    const { result } = renderHook(() => useJobDetail(""), { wrapper });
    await act(async () => {});
    expect(count("get_job_detail")).toBe(0);
    expect(result.current.data).toBeUndefined();
  });
});

describe("mutations", () => {
  it("deleting jobs re-reads the job list but keeps a cached job", async () => {
    bridge.answers.list_jobs = [{ job_id: "j", status: "pending" }];
    bridge.answers.get_job_detail = { job_id: "j", status: "pending" };
    bridge.answers.delete_jobs = null;
    const { result } = renderHook(
      () => ({ jobs: useJobs(), job: useJobDetail("j"), del: useDeleteJobs() }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.job.data).toBeTruthy());
    await waitFor(() => expect(result.current.jobs.data).toBeTruthy());
    bridge.answers.list_jobs = [];
    await act(() => result.current.del.mutateAsync({ ids: ["j"], deleteFiles: true }));
    await waitFor(() => expect(result.current.jobs.data).toEqual([]));
    expect(count("list_jobs")).toBe(2);
    expect(count("get_job_detail")).toBe(1);
    expect(result.current.job.data).toEqual({ job_id: "j", status: "pending" });
    expect(bridge.calls.find((c) => c.command === "delete_jobs")?.args).toEqual({ ids: ["j"], deleteFiles: true });
  });
});
