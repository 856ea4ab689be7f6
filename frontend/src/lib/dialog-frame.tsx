// The frame of the managed dialogs and of dialogs of a page's own: overlay,
// panel, focus trap and scroll lock, from the UI primitives. Loaded with the
// first dialog (see dialog.tsx).

import { useState, type ComponentProps } from "react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { cn } from "@/lib/cn";
import { DialogPartsContext, type DialogParts, type Entry } from "@/lib/dialog-parts";
import { captureFocusOrigin, type FocusOrigin } from "@/lib/focus-origin";
import { returnFocus } from "@/lib/focus-return";

const PARTS: DialogParts = { Title: DialogPrimitive.Title };

// What had the focus last inside each open dialog, so that it gets it back
// when a dialog stacked over it closes.
const lastFocused = new WeakMap<Element, HTMLElement>();

// A dialog's panel; the DialogTitle inside it names the dialog. Closed, it
// gives the focus back into the dialog below it, when two are stacked, or to
// where the keyboard was when it came up (`focusOrigin`; for a dialog of a
// page's own, where the focus is when it opens): never to the page's body,
// where a keyboard reaches nothing.
export function DialogContent({
  children,
  focusOrigin,
  onFocus,
  onCloseAutoFocus,
  ...props
}: ComponentProps<typeof DialogPrimitive.Content> & { focusOrigin?: FocusOrigin | null }) {
  const [origin] = useState(() => (focusOrigin === undefined ? captureFocusOrigin() : focusOrigin));
  return (
    <DialogPrimitive.Content
      {...props}
      onFocus={(e) => {
        if (e.target instanceof HTMLElement) lastFocused.set(e.currentTarget, e.target);
        onFocus?.(e);
      }}
      onCloseAutoFocus={(e) => {
        onCloseAutoFocus?.(e);
        if (e.defaultPrevented) return;
        e.preventDefault();
        const below = [...document.querySelectorAll('[role="dialog"][data-state="open"]')].at(-1);
        if (below) {
          const target = lastFocused.get(below) ?? below;
          if (target instanceof HTMLElement && target.isConnected) target.focus();
        } else {
          returnFocus(origin);
        }
      }}
    >
      <DialogPartsContext.Provider value={PARTS}>{children}</DialogPartsContext.Provider>
    </DialogPrimitive.Content>
  );
}

export default function DialogFrame({ entry }: { entry: Entry }) {
  const view = entry.view;
  const element = view.type === "before" ? null : view.element;
  return (
    // Escape and clicks outside never close a managed dialog: its flow does.
    <DialogPrimitive.Root open={!entry.closing}>
      <DialogPrimitive.Portal>
        <DialogOverlay />
        <DialogContent
          aria-describedby={undefined}
          focusOrigin={entry.origin}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className={cn(
            "fixed left-[50%] top-[50%] z-50 grid w-full max-w-3xl translate-x-[-50%] translate-y-[-50%] gap-4 border bg-background p-4 shadow-lg duration-200",
            "data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95 sm:rounded-lg",
            "max-h-[calc(100dvh-2rem)] overflow-y-auto whitespace-normal",
          )}
        >
          <div
            className={cn("contents", view.type === "asked" && "pointer-events-none")}
            data-dialog-state={view.type}
            inert={view.type === "asked" ? true : undefined}
          >
            {element}
          </div>
        </DialogContent>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// Takes every pointer event outside the dialog and locks the page's scrolling
// while it is open (a style element carrying the page's nonce).
export function DialogOverlay() {
  return (
    <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/80 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0" />
  );
}
