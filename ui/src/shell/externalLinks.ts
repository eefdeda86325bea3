import { openUrl, shellOpen } from "@/lib/framework";

const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

// Whether an address belongs to the application itself (the window's page or the served one).
function insideApp(url: URL, here: Location): boolean {
  return url.host !== "" && url.protocol === here.protocol && url.host === here.host;
}

// Links inside the application never leave it: a Ctrl- or Shift-click on one, or one opening a new window,
// goes to its screen in place. Links to the outside world are handed to the system instead of being
// followed inside the window: a link opening a new window goes to the default handler, a Ctrl- or
// Shift-click to the opener.
export function handleLinkClick(event: MouseEvent, navigate: (to: string) => void, here: Location = location): void {
  if (event.defaultPrevented || event.button !== 0) return;
  const target = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!(target instanceof HTMLAnchorElement) || target.hasAttribute("download")) return;
  const href = target.href;
  const modified = event.ctrlKey || event.shiftKey;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return;
  }
  if (insideApp(url, here)) {
    if (modified || target.target === "_blank") {
      event.preventDefault();
      navigate(url.pathname + url.search + url.hash);
    }
    return;
  }
  if (!EXTERNAL.test(href)) return;
  if (modified) {
    event.preventDefault();
    openUrl(href).catch(() => {});
  } else if (target.target === "_blank") {
    event.preventDefault();
    shellOpen(href).catch(() => {});
  }
}

export function installLinkHandler(navigate: (to: string) => void, doc: Document = document): () => void {
  const listener = (event: MouseEvent) => handleLinkClick(event, navigate);
  doc.addEventListener("click", listener);
  return () => doc.removeEventListener("click", listener);
}
