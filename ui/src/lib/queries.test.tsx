import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { createQueryClient, useClearCredentials, useDeleteJobs, useJobDetail, useJobs, useSetCredentials, useCredentials } from "./queries";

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
    const { result } = renderHook(() => useJobs(), { wrapper });
    await waitFor(() => expect(result.current.isError).toBe(true), { timeout: 3000 });
    expect(count("list_jobs")).toBe(2);
    expect(Date.now() - started).toBeGreaterThanOrEqual(900);
    expect(result.current.error).toBe("Parse error");
  });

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

  it("saving and clearing credentials re-read the status; a failure does not", async () => {
    bridge.answers.get_credentials = { configured: false, account_id: "", masked_token: "" };
    bridge.answers.set_credentials = null;
    bridge.answers.clear_credentials = new Error("Remove error: busy");
    const { result } = renderHook(
      () => ({ status: useCredentials(), save: useSetCredentials(), clear: useClearCredentials() }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.status.data).toBeTruthy());
    bridge.answers.get_credentials = { configured: true, account_id: "a", masked_token: "****" };
    await act(() => result.current.save.mutateAsync({ accountId: "a", apiToken: "t" }));
    await waitFor(() => expect(result.current.status.data?.configured).toBe(true));
    expect(count("get_credentials")).toBe(2);
    await act(() => result.current.clear.mutateAsync().catch(() => {}));
    await waitFor(() => expect(result.current.clear.isError).toBe(true));
    expect(count("clear_credentials")).toBe(1);
    expect(count("get_credentials")).toBe(2);
  });
});
