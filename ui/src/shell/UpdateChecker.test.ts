import { describe, expect, it, vi } from "vitest";
import { isUpdateCheckDue, LAST_UPDATE_CHECK_KEY, runUpdateCheck, UPDATE_CHECK_INTERVAL } from "./UpdateChecker";

const HOUR = 3600 * 1000;
const NOW = 1_800_000_000_000;

describe("isUpdateCheckDue", () => {
  it.each<[string, string | null, boolean]>([
    ["missing", null, true],
    ["not a number", "soon", true],
    ["23 hours old", String(NOW - 23 * HOUR), false],
    ["25 hours old", String(NOW - 25 * HOUR), true],
    ["exactly a day", String(NOW - UPDATE_CHECK_INTERVAL), true],
  ])("%s", (_name, stored, due) => {
    expect(isUpdateCheckDue(stored, NOW)).toBe(due);
  });
});

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

describe("runUpdateCheck", () => {
  it.each<[string, () => Promise<unknown>, boolean, boolean]>([
    ["update available", async () => ({ version: "0.7.0" }), true, true],
    ["no update", async () => null, true, false],
    ["check failed", () => Promise.reject("offline"), false, false],
  ])("%s", async (_name, check, stores, announces) => {
    const storage = memoryStorage();
    const announce = vi.fn();
    await runUpdateCheck({ storage, now: () => NOW, check: check as never, announce });
    expect(storage.data.get(LAST_UPDATE_CHECK_KEY)).toBe(stores ? String(NOW) : undefined);
    expect(announce).toHaveBeenCalledTimes(announces ? 1 : 0);
    if (announces) expect(announce.mock.calls[0][0].version).toBe("0.7.0");
  });

  it("does not ask when the last check is recent", async () => {
    const storage = memoryStorage({ [LAST_UPDATE_CHECK_KEY]: String(NOW - HOUR) });
    const check = vi.fn();
    await runUpdateCheck({ storage, now: () => NOW, check, announce: vi.fn() });
    expect(check).not.toHaveBeenCalled();
  });
});
