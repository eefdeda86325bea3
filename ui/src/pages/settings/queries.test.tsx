import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { hookHarness } from "@/test/screens";
import { useClearCredentials, useCredentials, useSetCredentials } from "./queries";

const { h, wrapper, count } = hookHarness();

describe("mutations", () => {
  it("saving and clearing credentials re-read the status; a failure does not", async () => {
    h.bridge.answers.get_credentials = { configured: false, account_id: "", masked_token: "" };
    h.bridge.answers.set_credentials = null;
    h.bridge.answers.clear_credentials = new Error("Remove error: busy");
    const { result } = renderHook(
      () => ({ status: useCredentials(), save: useSetCredentials(), clear: useClearCredentials() }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.status.data).toBeTruthy());
    h.bridge.answers.get_credentials = { configured: true, account_id: "a", masked_token: "****" };
    await act(() => result.current.save.mutateAsync({ accountId: "a", apiToken: "t" }));
    await waitFor(() => expect(result.current.status.data?.configured).toBe(true));
    expect(count("get_credentials")).toBe(2);
    await act(() => result.current.clear.mutateAsync().catch(() => {}));
    await waitFor(() => expect(result.current.clear.isError).toBe(true));
    expect(count("clear_credentials")).toBe(1);
    expect(count("get_credentials")).toBe(2);
  });
});
