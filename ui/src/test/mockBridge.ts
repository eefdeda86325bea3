import type { BridgeEvent, DesktopBridge } from "@/lib/bridge";
import { resetRuns } from "@/lib/runs";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface MockBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  services: { name: string; args: Record<string, unknown> }[];
  answers: Record<string, Answer>;
  serviceAnswers: Record<string, Answer>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

// Installs a scripted window.__QUIVERMANTLE__, a new back end without any run of an earlier one. An answer
// that is an Error rejects with its message as text, as the desktop layer does; a function answer is called
// with the arguments.
export function installMockBridge(): MockBridge {
  resetRuns();
  const handlers = new Map<string, Set<(e: BridgeEvent) => void>>();
  const mock: MockBridge = {
    calls: [],
    services: [],
    answers: {},
    serviceAnswers: {},
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h({ event, payload });
    },
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
  };
  const answer = async (table: Record<string, Answer>, name: string, args: Record<string, unknown>) => {
    if (!(name in table)) throw `Command ${name} not found`;
    const a = table[name];
    const value = typeof a === "function" ? await (a as (x: Record<string, unknown>) => unknown)(args) : a;
    if (value instanceof Error) throw value.message;
    return value;
  };
  const bridge: DesktopBridge = {
    invoke(command, args = {}) {
      mock.calls.push({ command, args });
      return answer(mock.answers, command, args);
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    service(name, args = {}) {
      mock.services.push({ name, args });
      return answer(mock.serviceAnswers, name, args);
    },
  };
  window.__QUIVERMANTLE__ = bridge;
  return mock;
}
