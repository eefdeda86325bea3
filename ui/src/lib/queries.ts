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

// Puts the parts of `old` into `next` wherever they are equal, in place, at every depth.
function shareInto(old: unknown, next: unknown): void {
  if (typeof old !== "object" || typeof next !== "object" || old === null || next === null) return;
  if (Array.isArray(old) !== Array.isArray(next)) return;
  const x = old as Record<string, unknown>;
  const y = next as Record<string, unknown>;
  const share = (key: string | number) => {
    if (jsonEqual(x[key], y[key])) y[key] = x[key];
    else shareInto(x[key], y[key]);
  };
  if (Array.isArray(old)) {
    const n = Math.min(old.length, (next as unknown[]).length);
    for (let i = 0; i < n; i++) share(i);
  } else {
    for (const key in y) if (Object.hasOwn(y, key) && Object.hasOwn(x, key)) share(key);
  }
}

// Structural sharing for long lists that are read again and again: an equal answer keeps the data held
// (so nothing that uses it runs again), found without the copy that the library's own sharing makes of
// every element. A changed answer is kept as the object that came, its unchanged parts swapped for the held
// ones: the desktop bridge resolves an answer that stays unchanged with that same object, which the first
// comparison then finds at once.
export const keepWhenEqual = (old: unknown, next: unknown) => {
  if (old === undefined) return next;
  if (jsonEqual(old, next)) return old;
  shareInto(old, next);
  return next;
};

export type HistoryListFn = () => Promise<HistoryEntry[]>;

// A history list under its own key, read every 10 s while a screen shows it.
export const historyListQuery = (key: string, list: HistoryListFn) =>
  queryOptions({ queryKey: [key], queryFn: list, refetchInterval: HISTORY_POLL_MS, structuralSharing: keepWhenEqual });
