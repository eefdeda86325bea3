import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "@/lib/utils";

export const BUTTON_VARIANTS = {
  default: "bg-primary text-primary-foreground hover:bg-primary/90",
  destructive: "bg-red-600 text-destructive-foreground hover:bg-red-600/90",
  outline: "border border-input bg-transparent hover:bg-accent hover:text-accent-foreground",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/80",
  ghost: "hover:bg-accent hover:text-accent-foreground",
} as const;

export const BUTTON_SIZES = {
  default: "h-9 px-4 py-2",
  sm: "h-8 px-3 text-xs",
  lg: "h-10 px-8",
  icon: "h-9 w-9",
} as const;

const BUTTON_BASE =
  "inline-flex cursor-pointer items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors disabled:pointer-events-none disabled:opacity-50 aria-disabled:pointer-events-none aria-disabled:opacity-50";

// For a box whose buttons may take their labels onto more lines, where a narrow screen leaves too little
// room for one.
export const WRAPPING_BUTTONS =
  "[&_button]:h-auto [&_button]:min-h-9 [&_button]:max-w-full [&_button]:whitespace-normal";

// The classes of a button of this variant and size; a link drawn as a button uses them too.
export function buttonClasses(
  variant: keyof typeof BUTTON_VARIANTS = "default",
  size: keyof typeof BUTTON_SIZES = "default",
  className?: string,
): string {
  return cn(BUTTON_BASE, BUTTON_VARIANTS[variant], BUTTON_SIZES[size], className);
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: keyof typeof BUTTON_VARIANTS;
  size?: keyof typeof BUTTON_SIZES;
  // What the work that the button started is doing, while it runs: the button is drawn and read as
  // disabled and does nothing, but keeps focus (a disabled button would drop it), and it is described by
  // this text.
  busy?: string | false | null;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(
  ({ variant = "default", size = "default", className, busy, onClick, ...props }, ref) => (
    <button
      ref={ref}
      className={buttonClasses(variant, size, className)}
      aria-disabled={busy ? true : undefined}
      aria-description={busy || undefined}
      onClick={busy ? (e) => e.preventDefault() : onClick}
      {...props}
    />
  ),
);
Button.displayName = "Button";
