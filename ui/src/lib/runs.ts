// Work the user started (a page task, a crawl, a crawler run) and what came of it, kept for as long as the
// page lives: a screen shows the run under its key, and leaving the screen or choosing another form neither
// stops the run nor loses its progress or outcome. One run per key; a new start replaces the last one.
import { useCallback, useSyncExternalStore } from "react";

export type RunStatus = "running" | "done" | "failed";

export interface Run<P = unknown, O = unknown> {
  key: string;
  // Grows with every start, so the newer of two runs is known.
  seq: number;
  status: RunStatus;
  // The last report of the running work (kept once it ends).
  progress: P | undefined;
  outcome: O | undefined;
  error: unknown;
}

// Reports progress of the run; does nothing once a newer run has taken its key.
export type Report<P> = (progress: P) => void;

const runs = new Map<string, Run>();
const subscribers = new Set<() => void>();
let seq = 0;
function changed() {
  for (const notify of [...subscribers]) notify();
}

function subscribe(notify: () => void) {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

// Starts `work` under `key`. It receives a report function for its progress; what it resolves with is the
// run's outcome, what it throws its error.
export function startRun<P, O>(key: string, work: (report: Report<P>) => Promise<O>, progress?: P): void {
  const mine = ++seq;
  const current = () => runs.get(key)?.seq === mine;
  const update = (change: Partial<Run<P, O>>) => {
    if (!current()) return;
    runs.set(key, { ...(runs.get(key) as Run<P, O>), ...change });
    changed();
  };
  runs.set(key, { key, seq: mine, status: "running", progress, outcome: undefined, error: undefined });
  changed();
  let running: Promise<O>;
  try {
    running = work((p) => update({ progress: p }));
  } catch (error) {
    running = Promise.reject(error);
  }
  running.then(
    (outcome) => update({ status: "done", outcome }),
    (error: unknown) => update({ status: "failed", error }),
  );
}

// Forgets the run under `key`, ended or not (a running one goes on, unseen).
export function clearRun(key: string): void {
  if (runs.delete(key)) changed();
}

export function getRun<P = unknown, O = unknown>(key: string): Run<P, O> | undefined {
  return runs.get(key) as Run<P, O> | undefined;
}

// The run under `key`, redrawn as it changes.
export function useRun<P = unknown, O = unknown>(key: string): Run<P, O> | undefined {
  const snapshot = useCallback(() => runs.get(key) as Run<P, O> | undefined, [key]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

export const runningCount = (prefix: string): number =>
  [...runs.values()].filter((r) => r.status === "running" && r.key.startsWith(prefix)).length;

// How many runs whose key begins with `prefix` are running.
export function useRunningCount(prefix: string): number {
  const snapshot = useCallback(() => runningCount(prefix), [prefix]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

// Choices a screen keeps while the page lives (the New Task page's task type and mode), so that coming back
// to it shows the form of the runs it started.
const choices = new Map<string, unknown>();
export const keptChoice = <T>(key: string, fallback: T): T => (choices.has(key) ? (choices.get(key) as T) : fallback);
export const keepChoice = (key: string, value: unknown): void => {
  choices.set(key, value);
};

// For tests: no run and no kept choice at all.
export function resetRuns(): void {
  runs.clear();
  choices.clear();
  changed();
}
