// The tooltip itself, loaded with the first tooltip the user asks for (see
// tooltip.tsx).
import { Tooltip as TooltipPrimitive } from "radix-ui";
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import {
  focusFromKeyboard,
  hadFocusLast,
  saysSomething,
  TOOLTIP_DELAY_MS,
  type TooltipOpening,
  type TooltipProps,
} from "@/components/ui/tooltip-props";
import { cn } from "@/lib/cn";
import { focusTarget } from "@/lib/lazy-part";

// Shared by every tooltip of the page: while one is open, and for a moment
// after it closed, the next one opens at once, so the pointer can run along a
// row of triggers reading each.
const SKIP_DELAY_MS = 300;
let openTooltips = 0;
let lastClosedAt = Number.NEGATIVE_INFINITY;
const openDelay = () => (openTooltips > 0 || performance.now() - lastClosedAt < SKIP_DELAY_MS ? 0 : TOOLTIP_DELAY_MS);

export function TooltipPopup({
  content,
  side,
  children,
  className,
  opening,
  standIn,
}: TooltipProps & { opening: TooltipOpening | null; standIn: RefObject<HTMLElement | null> }) {
  // A stand-in the pointer rested on has waited out the delay already.
  const [open, setOpen] = useState(opening === "hover");
  const trigger = useRef<HTMLButtonElement>(null);
  const openTimer = useRef(0);
  const byPointer = useRef(false);
  const seenPointer = useRef(false);
  const cancelOpen = () => window.clearTimeout(openTimer.current);
  // A tooltip whose content went empty while it was open closes.
  const shown = open && saysSomething(content);

  useEffect(() => cancelOpen, []);
  useEffect(() => {
    if (!shown) return;
    openTooltips++;
    return () => {
      openTooltips--;
      lastClosedAt = performance.now();
    };
  }, [shown]);
  // The stand-in had the focus as it was replaced: its replacement takes it
  // on, which opens the tooltip. A slow machine may draw several tooltips the
  // keyboard asked for at once, late: the stand-ins the keys had left by
  // then leave the focus where it is.
  useLayoutEffect(() => {
    if (opening === "focus" && hadFocusLast(standIn.current)) focusTarget(trigger.current)?.focus();
  }, [opening, standIn]);
  // The pointer entered the stand-in, not this trigger, which therefore hears
  // of its leaving only once it has moved over it: until then, a pointer
  // elsewhere closes the tooltip.
  useEffect(() => {
    if (opening !== "hover") return;
    const away = (event: PointerEvent) => {
      if (seenPointer.current) return document.removeEventListener("pointermove", away);
      if (!trigger.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointermove", away);
    return () => document.removeEventListener("pointermove", away);
  }, [opening]);

  return (
    <TooltipPrimitive.Provider delayDuration={0} skipDelayDuration={0}>
      {/* A tooltip goes as the pointer leaves its trigger and lets the pointer
          through: drawn over the row above, it would otherwise stay open under
          a pointer on its way there and take the click meant for the button
          it covers. */}
      <TooltipPrimitive.Root
        disableHoverableContent
        open={shown}
        onOpenChange={(next) => {
          cancelOpen();
          if (!next) return setOpen(false);
          const delay = byPointer.current ? openDelay() : 0;
          if (delay === 0) setOpen(true);
          else openTimer.current = window.setTimeout(() => setOpen(true), delay);
        }}
      >
        <TooltipPrimitive.Trigger
          asChild
          ref={trigger}
          onPointerMove={() => {
            seenPointer.current = true;
            byPointer.current = true;
          }}
          onPointerLeave={cancelOpen}
          onPointerDown={cancelOpen}
          onFocus={(event) => {
            // Handled here, the focus does not reach the primitive, which would open.
            // The control the keyboard reached may be within the trigger.
            if (!focusFromKeyboard(event.target)) return event.preventDefault();
            byPointer.current = false;
          }}
          onBlur={cancelOpen}
        >
          {children}
        </TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            side={side}
            sideOffset={4}
            className={cn(
              "z-50 overflow-hidden rounded-md border bg-popover px-3 py-1.5 text-sm text-popover-foreground shadow-md whitespace-normal brumo-tooltip",
              "animate-in fade-in-0 zoom-in-95",
              className,
            )}
          >
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
