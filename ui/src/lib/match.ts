// Following work by its id. A command's answer (the task or job id) and the events of the work it started
// travel separately, so an event can arrive first. Register with matchById before invoking the command, then
// hand the answered id to follow(): events that came early are delivered first, in order.
import { useCallback, useEffect, useRef } from "react";
import type { Unlisten } from "./bridge";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyListener = (handler: (payload: any) => void) => Promise<Unlisten>;
type PayloadOf<L> = L extends (handler: (payload: infer T) => void) => Promise<Unlisten> ? T : never;

export type Tagged<M extends Record<string, AnyListener>> = {
  [K in keyof M]: { kind: K; payload: PayloadOf<M[K]> };
}[keyof M];

export interface IdMatcher<E> {
  follow(id: string, handler: (event: E) => void): void;
  stop(): void;
}

// Events for ids nobody follows yet are kept up to this many; the oldest go first.
const EARLY_LIMIT = 1000;

export async function matchById<M extends Record<string, AnyListener>>(
  listeners: M,
  idKey: string,
): Promise<IdMatcher<Tagged<M>>> {
  type E = Tagged<M>;
  const followers = new Map<string, (event: E) => void>();
  let early: { id: string; event: E }[] = [];
  let stopped = false;

  const receive = (kind: keyof M) => (payload: unknown) => {
    if (stopped || typeof payload !== "object" || payload === null) return;
    const id = (payload as Record<string, unknown>)[idKey];
    if (typeof id !== "string") return;
    const event = { kind, payload } as E;
    const handler = followers.get(id);
    if (handler) {
      handler(event);
    } else {
      early.push({ id, event });
      if (early.length > EARLY_LIMIT) early.shift();
    }
  };

  const unlisteners: Unlisten[] = [];
  const stopAll = () => {
    stopped = true;
    followers.clear();
    early = [];
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
  try {
    for (const kind of Object.keys(listeners) as (keyof M)[]) {
      unlisteners.push(await listeners[kind](receive(kind)));
    }
  } catch (error) {
    stopAll();
    throw error;
  }

  return {
    follow(id, handler) {
      if (stopped) return;
      followers.set(id, handler);
      const mine = early.filter((e) => e.id === id);
      early = early.filter((e) => e.id !== id);
      for (const e of mine) {
        if (stopped || followers.get(id) !== handler) break;
        handler(e.event);
      }
    },
    stop: stopAll,
  };
}

// A screen's matcher: registered when the screen is shown and stopped when it goes away. Await the returned
// function's promise before invoking the command whose events are to be matched.
export function useIdMatcher<M extends Record<string, AnyListener>>(
  listeners: M,
  idKey: string,
): () => Promise<IdMatcher<Tagged<M>>> {
  const setup = useRef({ listeners, idKey });
  const current = useRef<Promise<IdMatcher<Tagged<M>>> | null>(null);
  useEffect(() => {
    const pending = matchById(setup.current.listeners, setup.current.idKey);
    current.current = pending;
    return () => {
      if (current.current === pending) current.current = null;
      pending.then((m) => m.stop()).catch(() => {});
    };
  }, []);
  return useCallback(
    () => current.current ?? Promise.reject(new Error("The screen is no longer shown")),
    [],
  );
}
