// The menu itself, loaded with the first menu the user opens (see
// dropdown-menu.tsx).
import { DropdownMenu as MenuPrimitive } from "radix-ui";
import { Check } from "lucide-react";
import type { ComponentProps } from "react";
import { cn } from "@/lib/cn";

export const DropdownMenuRoot = MenuPrimitive.Root;
export const DropdownMenuTrigger = MenuPrimitive.Trigger;

// A closed menu hands the focus back to its trigger without scrolling it into
// view: a menu opened from a row of a table scrolled or cut at its side leaves
// the table where the user had it.
function focusTriggerInPlace(event: Event) {
  event.preventDefault();
  const triggerId = (event.target as Element | null)?.getAttribute("aria-labelledby");
  if (triggerId) document.getElementById(triggerId)?.focus({ preventScroll: true });
}

// A menu opened from the keyboard shows its first item focused. The primitive
// knows the keyboard only from key presses it heard itself, which the first
// one, heard by the stand-in, was not: when `keyboardOpened` says so, the
// focus the menu gives itself on opening goes on to its first item.
function firstItemOnOpen(keyboardOpened: (() => boolean) | undefined) {
  return (content: HTMLDivElement | null) => {
    if (!content || !keyboardOpened?.()) return;
    content.addEventListener(
      "focus",
      () => content.querySelector<HTMLElement>("[role^='menuitem']:not([data-disabled])")?.focus({ preventScroll: true }),
      { once: true },
    );
  };
}

export function DropdownMenuContent({
  className,
  onCloseAutoFocus,
  keyboardOpened,
  ...props
}: ComponentProps<typeof MenuPrimitive.Content> & { keyboardOpened?: () => boolean }) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.Content
        sideOffset={4}
        ref={firstItemOnOpen(keyboardOpened)}
        onCloseAutoFocus={(event) => {
          onCloseAutoFocus?.(event);
          if (!event.defaultPrevented) focusTriggerInPlace(event);
        }}
        className={cn(
          "z-50 min-w-[8rem] overflow-hidden rounded-md border bg-popover p-1 text-popover-foreground shadow-md",
          "data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95",
          className,
        )}
        {...props}
      />
    </MenuPrimitive.Portal>
  );
}

const item =
  "relative flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50";

export function DropdownMenuItem({ className, ...props }: ComponentProps<typeof MenuPrimitive.Item>) {
  return <MenuPrimitive.Item className={cn(item, className)} {...props} />;
}

export function DropdownMenuCheckboxItem({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.CheckboxItem>) {
  return (
    <MenuPrimitive.CheckboxItem className={cn(item, "pl-8", className)} {...props}>
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <MenuPrimitive.ItemIndicator>
          <Check className="size-4" />
        </MenuPrimitive.ItemIndicator>
      </span>
      {children}
    </MenuPrimitive.CheckboxItem>
  );
}

export function DropdownMenuLabel({ className, ...props }: ComponentProps<typeof MenuPrimitive.Label>) {
  return <MenuPrimitive.Label className={cn("px-2 py-1.5 text-sm font-semibold", className)} {...props} />;
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<typeof MenuPrimitive.Separator>) {
  return <MenuPrimitive.Separator className={cn("-mx-1 my-1 h-px bg-muted", className)} {...props} />;
}
