import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../lib/queries";
import { installMockBridge, type MockBridge } from "../../test/mockBridge";
import { useClearCredentials, useCredentials, useSetCredentials } from "./queries";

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

describe("mutations", () => {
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
