// A tooltip on its trigger. The primitives behind it load when the pointer
// first rests on a trigger or the keyboard first reaches one: until then the
// trigger is drawn as it is, with nothing around it.
import { Slot } from "radix-ui";
import { useRef, type FocusEvent, type PointerEvent } from "react";
import { focusFromKeyboard, saysSomething, TOOLTIP_DELAY_MS, type TooltipOpening, type TooltipProps } from "@/components/ui/tooltip-props";
import { lazyPart, usePart } from "@/lib/lazy-part";

// Exported for the parts that must have it before they draw a tooltip.
export const tooltipPart = lazyPart(() => import("@/components/ui/tooltip-popup"));

export function Tooltip(props: TooltipProps) {
  const [real, use] = usePart<typeof import("@/components/ui/tooltip-popup"), TooltipOpening>(tooltipPart);
  const hoverTimer = useRef(0);
  const pointerDown = useRef(false);
  // The stand-in's element, kept after it is replaced.
  const standIn = useRef<HTMLElement | null>(null);
  if (real) return <real.module.TooltipPopup {...props} opening={real.how} standIn={standIn} />;
  const cancelHover = () => window.clearTimeout(hoverTimer.current);
  return (
    <Slot.Root
      ref={(element: HTMLElement | null) => {
        if (element) standIn.current = element;
      }}
      onPointerEnter={(event: PointerEvent) => {
        if (event.pointerType === "touch" || !saysSomething(props.content)) return;
        void tooltipPart.load().catch(() => {});
        cancelHover();
        hoverTimer.current = window.setTimeout(() => use("hover"), TOOLTIP_DELAY_MS);
      }}
      onPointerLeave={cancelHover}
      onPointerDown={() => {
        // A press never opens a tooltip, neither through the focus it gives.
        cancelHover();
        pointerDown.current = true;
        document.addEventListener("pointerup", () => (pointerDown.current = false), { once: true });
      }}
      onFocus={(event: FocusEvent) => {
        const element = event.currentTarget as HTMLElement;
        // The focus may be on a control within the trigger (the wrapper
        // that gives a disabled button its tooltip): that control is what
        // the keyboard reached.
        if (pointerDown.current || !saysSomething(props.content) || !focusFromKeyboard(event.target)) return;
        tooltipPart.load().then(
          () => {
            if (element.isConnected && element.contains(document.activeElement)) use("focus");
          },
          () => {},
        );
      }}
    >
      {props.children}
    </Slot.Root>
  );
}
