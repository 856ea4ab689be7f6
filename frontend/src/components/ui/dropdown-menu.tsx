// A menu behind a trigger. The primitives behind it load when a menu is first
// opened: until then the trigger is drawn as it is, with the role and state of
// a closed menu's trigger, and opens the menu on the same presses and keys.
import { Slot } from "radix-ui";
import { createContext, useContext, useEffect, useRef, type ComponentProps, type KeyboardEvent, type PointerEvent } from "react";
import type * as Parts from "@/components/ui/dropdown-menu-parts";
import { tooltipPart } from "@/components/ui/tooltip";
import { lazyPart, usePart } from "@/lib/lazy-part";

type Opening = "pointer" | "keyboard";

// The tooltips come with the menu. A tooltip's stand-in, replaced, draws its
// trigger anew, and a menu item drawn anew as the keyboard reaches it loses
// the menu's focus to the item before: items are drawn with real tooltips.
const parts = lazyPart(() => Promise.all([import("@/components/ui/dropdown-menu-parts"), tooltipPart.load()]).then(([menu]) => menu));
const loaded = () => parts.current()!;

// Inside a menu still drawn as a stand-in: how to open it.
const StandIn = createContext<((how: Opening) => void) | null>(null);
// Whether the next opening of the menu was the stand-in's, by the keyboard.
const KeyboardOpened = createContext<(() => boolean) | undefined>(undefined);

export function DropdownMenu({ children, defaultOpen, onOpenChange, ...props }: ComponentProps<typeof Parts.DropdownMenuRoot>) {
  const [real, use] = usePart<typeof Parts, Opening>(parts);
  const byKeyboard = useRef(false);
  useEffect(() => {
    if (real?.how) onOpenChange?.(true);
    // Only when the stand-in is replaced, not when the owner passes a new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [real]);
  if (!real) return <StandIn.Provider value={use}>{children}</StandIn.Provider>;
  if (real.how === "keyboard") byKeyboard.current = true;
  const takeKeyboardOpened = () => {
    const was = byKeyboard.current;
    byKeyboard.current = false;
    return was;
  };
  return (
    <StandIn.Provider value={null}>
      <KeyboardOpened.Provider value={takeKeyboardOpened}>
        <real.module.DropdownMenuRoot defaultOpen={defaultOpen ?? real.how !== null} onOpenChange={onOpenChange} {...props}>
          {children}
        </real.module.DropdownMenuRoot>
      </KeyboardOpened.Provider>
    </StandIn.Provider>
  );
}

export function DropdownMenuTrigger({ asChild, onPointerDown, onKeyDown, ...props }: ComponentProps<typeof Parts.DropdownMenuTrigger>) {
  const open = useContext(StandIn);
  if (!open) {
    const Trigger = loaded().DropdownMenuTrigger;
    return <Trigger asChild={asChild} onPointerDown={onPointerDown} onKeyDown={onKeyDown} {...props} />;
  }
  const Element = asChild ? Slot.Root : "button";
  return (
    <Element
      type={asChild ? undefined : "button"}
      aria-haspopup="menu"
      aria-expanded={false}
      data-state="closed"
      {...props}
      onPointerDown={(event: PointerEvent<HTMLButtonElement>) => {
        onPointerDown?.(event);
        if (event.defaultPrevented || props.disabled || event.button !== 0 || event.ctrlKey) return;
        // As the real trigger does: the focus goes to the menu, not to the trigger.
        event.preventDefault();
        open("pointer");
      }}
      onKeyDown={(event: KeyboardEvent<HTMLButtonElement>) => {
        onKeyDown?.(event);
        if (event.defaultPrevented || props.disabled || !["Enter", " ", "ArrowDown"].includes(event.key)) return;
        event.preventDefault();
        open("keyboard");
      }}
    />
  );
}

// The parts below are drawn only in an open menu, which has loaded them.
export function DropdownMenuContent(props: ComponentProps<typeof Parts.DropdownMenuContent>) {
  const standIn = useContext(StandIn);
  const keyboardOpened = useContext(KeyboardOpened);
  if (standIn) return null;
  const Content = loaded().DropdownMenuContent;
  return <Content keyboardOpened={keyboardOpened} {...props} />;
}

export function DropdownMenuItem(props: ComponentProps<typeof Parts.DropdownMenuItem>) {
  const Item = loaded().DropdownMenuItem;
  return <Item {...props} />;
}

export function DropdownMenuCheckboxItem(props: ComponentProps<typeof Parts.DropdownMenuCheckboxItem>) {
  const Item = loaded().DropdownMenuCheckboxItem;
  return <Item {...props} />;
}

export function DropdownMenuLabel(props: ComponentProps<typeof Parts.DropdownMenuLabel>) {
  const Label = loaded().DropdownMenuLabel;
  return <Label {...props} />;
}

export function DropdownMenuSeparator(props: ComponentProps<typeof Parts.DropdownMenuSeparator>) {
  const Separator = loaded().DropdownMenuSeparator;
  return <Separator {...props} />;
}
