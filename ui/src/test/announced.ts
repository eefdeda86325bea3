// What a test's screen tells: the texts of a mocked toast function's calls (an error toast's words come
// in an element hidden from screen readers), and the shell's alert region that failures are told through.
import { isValidElement } from "react";
import type { Mock } from "vitest";
import { ALERTS_ID } from "@/lib/announce";

export const toastTexts = (toast: Mock): string[] =>
  toast.mock.calls.map(([shown]) =>
    isValidElement<{ children?: unknown }>(shown) ? String(shown.props.children) : String(shown),
  );

// The alert region as the shell draws it, emptied; made on first use.
export function alertRegion(): HTMLElement {
  let region = document.getElementById(ALERTS_ID);
  if (!region) {
    region = document.body.appendChild(document.createElement("p"));
    region.id = ALERTS_ID;
    region.setAttribute("role", "alert");
    region.className = "sr-only";
  }
  region.textContent = "";
  return region;
}
