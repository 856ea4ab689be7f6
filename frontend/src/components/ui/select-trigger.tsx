// A select's closed trigger, which a page may draw before the select's
// primitives have loaded (see SelectStandIn).
import { ChevronDown } from "lucide-react";
import type { KeyboardEvent, PointerEvent, ReactNode } from "react";
import { cn } from "@/lib/cn";

const TRIGGER_CLASS = cn(
  "flex h-10 compact:h-8 items-center justify-between gap-2 rounded-md border border-input bg-background px-3 py-2 text-sm",
  "focus:outline-none focus:ring-2 focus:ring-ring disabled:cursor-not-allowed disabled:opacity-50 [&>span]:truncate",
);

// The trigger's classes with `className`: as wide as its place unless
// `className` gives a width of its own (two widths in one class list would
// leave the choice to the style sheet's order, where the full width wins).
export function selectTriggerClass(className?: string): string {
  return cn(TRIGGER_CLASS, !/(^|\s)w-/.test(className ?? "") && "w-full", className);
}

export type SelectOpening = "pointer" | "keyboard";

// The trigger as the select draws it while closed, showing `value`; the
// presses and keys that open a select call `open`.
export function SelectStandIn({
  value,
  className,
  open,
  ...props
}: {
  value: ReactNode;
  className?: string;
  open: (how: SelectOpening) => void;
  "aria-labelledby"?: string;
}) {
  return (
    <button
      type="button"
      role="combobox"
      aria-expanded={false}
      aria-autocomplete="none"
      data-state="closed"
      className={selectTriggerClass(className)}
      {...props}
      onPointerDown={(event: PointerEvent) => {
        if (event.button !== 0 || event.ctrlKey || event.pointerType !== "mouse") return;
        event.preventDefault();
        open("pointer");
      }}
      onClick={(event) => {
        // Touch and pen open on the click, as the real trigger does.
        if ((event.nativeEvent as globalThis.PointerEvent).pointerType !== "mouse") open("pointer");
      }}
      onKeyDown={(event: KeyboardEvent) => {
        if (![" ", "Enter", "ArrowUp", "ArrowDown"].includes(event.key)) return;
        event.preventDefault();
        open("keyboard");
      }}
    >
      <span style={{ pointerEvents: "none" }}>{value}</span>
      <ChevronDown className="size-4 opacity-50" aria-hidden />
    </button>
  );
}
