import { afterEach, describe, expect, it } from "vitest";
import { installFocusModality, KEYBOARD_ATTRIBUTE } from "./focusModality";

let uninstall = () => {};
afterEach(() => uninstall());

const marked = () => document.documentElement.hasAttribute(KEYBOARD_ATTRIBUTE);
const key = (init: KeyboardEventInit) =>
  document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));

describe("focus modality", () => {
  it("marks the document from a key that moves or acts until the next pointer press", () => {
    uninstall = installFocusModality();
    // A modifier alone, or a shortcut, is no move through the page.
    key({ key: "Shift" });
    key({ key: "c", ctrlKey: true });
    expect(marked()).toBe(false);
    key({ key: "Tab" });
    expect(marked()).toBe(true);
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(marked()).toBe(false);
    key({ key: "Enter" });
    uninstall();
    expect(marked()).toBe(false);
  });
});
