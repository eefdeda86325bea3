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

export type HistoryListFn = () => Promise<HistoryEntry[]>;

// A history list under its own key, read every 10 s while a screen shows it.
export const historyListQuery = (key: string, list: HistoryListFn) =>
  queryOptions({ queryKey: [key], queryFn: list, refetchInterval: HISTORY_POLL_MS });
