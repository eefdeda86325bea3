// The front end's one query client and what every screen's queries share. Each screen's own commands have
// their query and mutation options in its feature's queries module.
import { QueryClient, queryOptions } from "@tanstack/react-query";
import type { HistoryEntry } from "./types";

export const JOBS_POLL_MS = 5000;
export const HISTORY_POLL_MS = 10000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      // The back end runs inside the program, so no read or command waits for the network to come back.
      queries: { retry: 1, retryDelay: 1000, refetchOnWindowFocus: false, networkMode: "always" },
      mutations: { networkMode: "always" },
    },
  });
}

export const queryClient = createQueryClient();

// Whether two JSON values are equal, compared without building anything.
export function jsonEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!jsonEqual(a[i], b[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let keys = 0;
  for (const key in x) {
    if (!Object.hasOwn(y, key) || !jsonEqual(x[key], y[key])) return false;
    keys++;
  }
  for (const key in y) if (Object.hasOwn(y, key)) keys--;
  return keys === 0;
}

// `next` with the parts of `old` wherever they are equal, at every depth: `old` itself when all of it is,
// else a new frozen value made of the equal parts of `old` and the changed parts of `next` (answers come
// frozen and are never changed).
function shared(old: unknown, next: unknown): unknown {
  if (jsonEqual(old, next)) return old;
  if (typeof old !== "object" || typeof next !== "object" || old === null || next === null) return next;
  if (Array.isArray(old) !== Array.isArray(next)) return next;
  if (Array.isArray(next)) {
    const held = old as unknown[];
    return Object.freeze(next.map((item, i) => (i < held.length ? shared(held[i], item) : item)));
  }
  const x = old as Record<string, unknown>;
  const y = next as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(y)) out[key] = Object.hasOwn(x, key) ? shared(x[key], y[key]) : y[key];
  return Object.freeze(out);
}

// The value kept for each answer object: the desktop bridge answers a call whose answer stays unchanged
// with the same object again, which is then known at once.
const keptFor = new WeakMap<object, unknown>();

// Structural sharing for long lists that are read again and again: an equal answer keeps the data held
// (so nothing that uses it runs again), found without the copy that the library's own sharing makes of
// every element; a changed one is kept with its unchanged parts swapped for the held ones.
export const keepWhenEqual = (old: unknown, next: unknown) => {
  if (old === undefined) return next;
  const answer = typeof next === "object" && next !== null ? next : undefined;
  if (answer && keptFor.get(answer) === old) return old;
  const kept = shared(old, next);
  if (answer) keptFor.set(answer, kept);
  return kept;
};

export type HistoryListFn = () => Promise<HistoryEntry[]>;

// A history list under its own key, read every 10 s while a screen shows it.
export const historyListQuery = (key: string, list: HistoryListFn) =>
  queryOptions({ queryKey: [key], queryFn: list, refetchInterval: HISTORY_POLL_MS, structuralSharing: keepWhenEqual });
