// A modal dialog: drawn over the whole window, the page behind it inert, focus kept inside it (Tab and
// Shift+Tab go round its controls) and given back, when it closes, to what had it before. Escape or a click
// beside it closes it.
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "./button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./card";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The element that had focus before, or where focus goes when that is gone: the screen's heading.
function giveBack(before: Element | null) {
  if (before instanceof HTMLElement && before.isConnected && before !== document.body) {
    before.focus({ preventScroll: true });
    return;
  }
  document.querySelector<HTMLElement>("main h1")?.focus({ preventScroll: true });
}

export interface DialogProps {
  title: ReactNode;
  description?: ReactNode;
  // "alertdialog" for a question the user must answer.
  role?: "dialog" | "alertdialog";
  onClose: () => void;
  children: ReactNode;
}

export function Dialog({ title, description, role = "dialog", onClose, children }: DialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const box = useRef<HTMLDivElement>(null);
  // Read while drawing, before anything in the dialog takes focus.
  const before = useRef<Element | null>(typeof document === "undefined" ? null : document.activeElement);
  const close = useRef(onClose);
  useLayoutEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const el = box.current!;
    const opener = before.current;
    const root = document.getElementById("root");
    const madeInert = !!root && !root.inert;
    if (madeInert) root.inert = true;
    const first = el.querySelector<HTMLElement>("[data-autofocus]") ?? el.querySelector<HTMLElement>(FOCUSABLE) ?? el;
    first.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next].focus();
    };
    // Focus that reaches the page behind (a click on it, a script) comes back.
    const onFocus = (e: FocusEvent) => {
      if (e.target instanceof Node && !el.contains(e.target)) first.focus();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocus);
      if (madeInert) root.inert = false;
      giveBack(opener);
    };
  }, []);

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center overflow-y-auto bg-black/60 p-4"
      onClick={() => close.current()}
    >
      <Card
        ref={box}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        className="my-auto w-full max-w-md"
        onClick={(e) => e.stopPropagation()}
      >
        <CardHeader>
          <CardTitle id={titleId}>{title}</CardTitle>
          {description ? <CardDescription id={descriptionId}>{description}</CardDescription> : null}
        </CardHeader>
        {children}
      </Card>
    </div>,
    document.body,
  );
}

// A question before an action that cannot be undone: "Cancel" (focused first) keeps everything, the
// confirming button acts.
export function ConfirmDialog({
  title,
  description,
  confirm,
  keep = "Cancel",
  icon,
  onConfirm,
  onCancel,
}: {
  title: ReactNode;
  description: ReactNode;
  confirm: string;
  // The label of the button that leaves everything as it is.
  keep?: string;
  icon?: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Dialog role="alertdialog" title={title} description={description} onClose={onCancel}>
      <CardContent className="flex flex-wrap justify-end gap-2">
        <Button type="button" variant="outline" data-autofocus onClick={onCancel}>
          {keep}
        </Button>
        <Button type="button" variant="destructive" onClick={onConfirm}>
          {icon}
          {confirm}
        </Button>
      </CardContent>
    </Dialog>
  );
}
