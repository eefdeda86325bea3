import { openUrl, shellOpen } from "../lib/framework";

const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

// Links to the outside world are handed to the system instead of being followed inside the window: a link
// opening a new window goes to the default handler, a Ctrl- or Shift-click to the opener.
export function handleExternalLinkClick(event: MouseEvent): void {
  if (event.defaultPrevented || event.button !== 0) return;
  const target = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(target instanceof HTMLAnchorElement)) return;
  const href = target.href;
  if (!EXTERNAL.test(href)) return;
  if (event.ctrlKey || event.shiftKey) {
    event.preventDefault();
    openUrl(href).catch(() => {});
  } else if (target.target === "_blank") {
    event.preventDefault();
    shellOpen(href).catch(() => {});
  }
}

export function installExternalLinks(doc: Document = document): () => void {
  doc.addEventListener("click", handleExternalLinkClick);
  return () => doc.removeEventListener("click", handleExternalLinkClick);
}
