// The one module that talks to the desktop layer. The layer installs window.__QUIVERMANTLE__ before any page
// script runs, both in the application window and in serve mode.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
  // onProgress receives the service's progress reports (the updater's download).
  service(name: string, args?: Record<string, unknown>, onProgress?: (report: unknown) => void): Promise<unknown>;
}

declare global {
  interface Window {
    __QUIVERMANTLE__?: DesktopBridge;
  }
}

export const BRIDGE_MISSING = "The desktop bridge is not available";

function bridge(): DesktopBridge {
  const b = typeof window === "undefined" ? undefined : window.__QUIVERMANTLE__;
  if (!b) throw new Error(BRIDGE_MISSING);
  return b;
}

// Top-level keys whose value is undefined or null are not sent.
export function definedArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out;
}

// Freezes a JSON value at every depth; a part already frozen is taken as frozen throughout.
export function deepFreeze<T>(value: T): T {
  if (typeof value !== "object" || value === null || Object.isFrozen(value)) return value;
  for (const part of Object.values(value)) deepFreeze(part);
  return Object.freeze(value);
}

// The answer comes frozen, whatever its size: the bridge may give the same object to every caller of the
// same command and arguments while the answer stays unchanged, so no reader may change it.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return deepFreeze((await bridge().invoke(command, definedArgs(args))) as T);
}

// The handler receives the payload alone.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return bridge().listen(event, (e) => handler(e.payload as T));
}

export async function service<T>(
  name: string,
  args: Record<string, unknown> = {},
  onProgress?: (report: unknown) => void,
): Promise<T> {
  const b = bridge();
  const answer = onProgress ? b.service(name, definedArgs(args), onProgress) : b.service(name, definedArgs(args));
  return (await answer) as T;
}
