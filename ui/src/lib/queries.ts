// The front end's one query client and what every screen's queries share. Each screen's own commands have
// their query and mutation options in its feature's queries module.
import { QueryClient, queryOptions, replaceEqualDeep } from "@tanstack/react-query";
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

// Structural sharing for long lists that are read again and again: an equal answer keeps the data held
// (so nothing that uses it runs again), found without the copy that the library's own sharing makes of
// every element; a changed one still keeps its unchanged elements.
export const keepWhenEqual = (old: unknown, next: unknown) =>
  old !== undefined && jsonEqual(old, next) ? old : replaceEqualDeep(old, next);

export type HistoryListFn = () => Promise<HistoryEntry[]>;

// A history list under its own key, read every 10 s while a screen shows it.
export const historyListQuery = (key: string, list: HistoryListFn) =>
  queryOptions({ queryKey: [key], queryFn: list, refetchInterval: HISTORY_POLL_MS, structuralSharing: keepWhenEqual });
