// Following work by its id. A command's answer (the task or job id) and the events of the work it started
// travel separately, so an event can arrive first. Register with matchById before invoking the command, then
// hand the answered id to follow(): events that came early are delivered first, in order.
import type { Unlisten } from "./bridge";

type AnyListener = (handler: (payload: unknown) => void) => Promise<Unlisten>;
type PayloadOf<L> = L extends (handler: (payload: infer T) => void) => Promise<Unlisten> ? T : never;

export type Tagged<M extends Record<string, AnyListener>> = {
  [K in keyof M]: { kind: K; payload: PayloadOf<M[K]> };
}[keyof M];

export interface IdMatcher<E> {
  follow(id: string, handler: (event: E) => void): void;
  // Follows `id` until `settle` makes something of an event; resolves with that. Rejects when the matcher
  // stops first.
  until<T>(id: string, settle: (event: E) => T | undefined): Promise<T>;
  stop(): void;
}

const NO_LONGER_FOLLOWED = "The events are no longer followed";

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
  const waiting = new Set<(reason: Error) => void>();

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
    for (const reject of [...waiting]) reject(new Error(NO_LONGER_FOLLOWED));
    waiting.clear();
  };
  try {
    for (const kind of Object.keys(listeners) as (keyof M)[]) {
      unlisteners.push(await listeners[kind](receive(kind)));
    }
  } catch (error) {
    stopAll();
    throw error;
  }

  const follow = (id: string, handler: (event: E) => void) => {
    if (stopped) return;
    followers.set(id, handler);
    const mine = early.filter((e) => e.id === id);
    early = early.filter((e) => e.id !== id);
    for (const e of mine) {
      if (stopped || followers.get(id) !== handler) break;
      handler(e.event);
    }
  };

  return {
    follow,
    until<T>(id: string, settle: (event: E) => T | undefined) {
      return new Promise<T>((resolve, reject) => {
        if (stopped) {
          reject(new Error(NO_LONGER_FOLLOWED));
          return;
        }
        waiting.add(reject);
        const handler = (event: E) => {
          const outcome = settle(event);
          if (outcome === undefined) return;
          waiting.delete(reject);
          if (followers.get(id) === handler) followers.delete(id);
          resolve(outcome);
        };
        follow(id, handler);
      });
    },
    stop: stopAll,
  };
}
