// What a screen reader is told of an outcome, once. A failure is told at once, in words only (never the
// text behind a "Details" disclosure), through the shell's one alert region; progress and successes are
// told politely by each screen's status region (LiveMessage). A toast that shows a failure is not read a
// second time.
import { useEffect, useRef } from "react";

// The id of the shell's region that a screen reader announces at once.
export const ALERTS_ID = "alerts";

// How long the region stays empty before it takes the text, so that the same text twice is told twice.
const ALERT_GAP_MS = 100;

export function announceFailure(text: string): void {
  const region = typeof document === "undefined" ? null : document.getElementById(ALERTS_ID);
  if (!region) return;
  region.textContent = "";
  setTimeout(() => {
    region.textContent = text;
  }, ALERT_GAP_MS);
}

// Failures already told, by their identity.
const told = new WeakSet<object>();

// Tells a failure that a screen shows, when it appears. `identity` is what makes it this failure: an object
// (a run, a refusal) is told once however often its screen is shown again; without one, a text is told when
// it comes after none or another, and when the screen is first drawn with it only if `atFirstDraw` (a
// screen that shows the failure in place of its content).
export function useFailureAnnouncement(
  text: string | null | undefined,
  identity?: object | null,
  atFirstDraw = false,
): void {
  const shown = useRef<string | null | undefined>(undefined);
  const first = useRef(true);
  useEffect(() => {
    const before = shown.current;
    const firstDraw = first.current;
    shown.current = text;
    first.current = false;
    if (!text) return;
    if (identity) {
      if (told.has(identity)) return;
      told.add(identity);
      announceFailure(text);
      return;
    }
    if (firstDraw ? atFirstDraw : before !== text) announceFailure(text);
  }, [text, identity, atFirstDraw]);
}
