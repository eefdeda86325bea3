import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { clearRun, getRun, resetRuns, startRun, useRun, useRunningCount } from "./runs";

afterEach(resetRuns);

// A promise and what settles it.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("runs", () => {
  it("keep their progress and outcome for whoever shows them later, and count while they run", async () => {
    const work = deferred<string>();
    const counted = renderHook(() => useRunningCount("task:"));
    act(() =>
      startRun<string, string>(
        "task:pdf:single",
        (report) => {
          report("halfway");
          return work.promise;
        },
        "starting",
      ),
    );
    act(() => startRun("crawler:x", () => new Promise(() => {})));
    expect(counted.result.current).toBe(1);
    // A screen shown only now sees the run as it stands.
    const shown = renderHook(() => useRun<string, string>("task:pdf:single"));
    expect(shown.result.current).toMatchObject({ status: "running", progress: "halfway" });
    await act(async () => work.resolve("output/pdfs/a.pdf"));
    expect(shown.result.current).toMatchObject({ status: "done", outcome: "output/pdfs/a.pdf", progress: "halfway" });
    expect(counted.result.current).toBe(0);
  });

  it("end in failure when the work throws, even before its first await", async () => {
    await act(async () =>
      startRun("task:a:single", () => {
        throw new Error("refused");
      }),
    );
    expect(getRun("task:a:single")).toMatchObject({ status: "failed", error: new Error("refused") });
  });

  it("leave a newer run of their key alone, and forgotten ones change nothing", async () => {
    const first = deferred<string>();
    act(() => startRun("k", () => first.promise));
    const firstSeq = getRun("k")!.seq;
    act(() => startRun("k", () => Promise.resolve("second")));
    await act(async () => first.resolve("first"));
    expect(getRun("k")).toMatchObject({ status: "done", outcome: "second" });
    expect(getRun("k")!.seq).toBeGreaterThan(firstSeq);
    const late = deferred<string>();
    act(() => startRun("gone", () => late.promise));
    act(() => clearRun("gone"));
    await act(async () => late.resolve("late"));
    expect(getRun("gone")).toBeUndefined();
  });
});
