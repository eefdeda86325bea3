// Whether the user moves through the page by keyboard: marked on the document from a key press until the
// next pointer press, so that the focus ring shows wherever the keyboard takes focus (index.css), also in a
// web view that does not show it where a script moved focus on a key.
export const KEYBOARD_ATTRIBUTE = "data-keyboard";

const MODIFIERS: ReadonlySet<string> = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

// Installs the marking on the document; answers the function that removes it.
export function installFocusModality(doc: Document = document): () => void {
  const root = doc.documentElement;
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || MODIFIERS.has(e.key)) return;
    root.setAttribute(KEYBOARD_ATTRIBUTE, "");
  };
  const onPointer = () => root.removeAttribute(KEYBOARD_ATTRIBUTE);
  doc.addEventListener("keydown", onKey, true);
  doc.addEventListener("pointerdown", onPointer, true);
  return () => {
    doc.removeEventListener("keydown", onKey, true);
    doc.removeEventListener("pointerdown", onPointer, true);
    root.removeAttribute(KEYBOARD_ATTRIBUTE);
  };
}
