// What a tooltip is given, and how long the pointer rests on its trigger
// before it shows: shared by the stand-in (tooltip.tsx) and the tooltip
// itself (tooltip-popup.tsx).
import type { ReactNode } from "react";

export interface TooltipProps {
  content: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
  className?: string;
}

// A tooltip whose content is empty (null, false or "") shows nothing: its
// trigger stays as it is, for a control whose tooltip comes and goes.
export const saysSomething = (content: ReactNode) => content != null && content !== false && content !== "";

// How long the pointer rests on a trigger before its tooltip shows.
export const TOOLTIP_DELAY_MS = 300;

export type TooltipOpening = "hover" | "focus";

// The element the focus last went to. A control drawn anew while it has the
// focus takes the focus away with it and fires no event, so this still names
// it then: a stand-in replaced by its tooltip knows whether it had the focus.
let lastFocused: EventTarget | null = null;
if (typeof document !== "undefined") document.addEventListener("focusin", (event) => (lastFocused = event.target), true);
export const hadFocusLast = (element: Element | null | undefined) =>
  !!element && lastFocused instanceof Node && element.contains(lastFocused);

// Whether a trigger's focus came from the keyboard (or follows focus the
// keyboard moved), as the browser judges to show a focus ring: a tooltip opens
// for that focus only. Focus a page gives back after a dialog the pointer
// closed would otherwise open one over the row above, in the pointer's way.
export function focusFromKeyboard(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true; // an engine that does not know the selector
  }
}
