// A text field with a filtered list of suggestions under it. The list never
// takes the focus: typing goes on in the field while it is open, and the
// arrows move through the list only while it is shown. It is the field's
// alone: it closes once the focus leaves the field (Tab, a click elsewhere),
// and so never covers the next field nor takes a click meant for it.

import { useEffect, useId, useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import { Popover } from "radix-ui";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/cn";
import { filterOptions, type ComboOption } from "@/lib/template-editor";

export type ComboBoxOption = ComboOption | string;

const asOption = (o: ComboBoxOption): ComboOption => (typeof o === "string" ? { value: o } : o);

export function ComboBox({
  options,
  value: controlled,
  onChange,
  placeholder,
  emptyContent,
  className,
  "aria-label": ariaLabel,
  "aria-invalid": ariaInvalid,
}: {
  options: ComboBoxOption[] | ((text: string) => ComboBoxOption[]);
  value?: string;
  onChange?: (value: string) => void;
  placeholder?: string;
  emptyContent?: ReactNode;
  className?: string;
  "aria-label"?: string;
  "aria-invalid"?: boolean;
}) {
  const [own, setOwn] = useState("");
  const text = controlled ?? own;
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const listId = useId();

  const shown = useMemo(() => {
    const all = (typeof options === "function" ? options(text) : options).map(asOption);
    return filterOptions(text, all);
  }, [options, text]);

  // With nothing to show and nothing to say about it, the list closes rather
  // than leaving an empty popover under the field.
  const empty = shown.length === 0 && emptyContent === undefined;
  useEffect(() => {
    if (!open || !empty) return;
    const timer = setTimeout(() => setOpen(false), 0);
    return () => clearTimeout(timer);
  }, [open, empty]);

  const set = (next: string) => {
    if (controlled === undefined) setOwn(next);
    onChange?.(next);
  };
  const choose = (option: ComboOption) => {
    set(option.value);
    setOpen(false);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!open) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (shown.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (Math.min(a, shown.length - 1) + step + shown.length) % shown.length);
    } else if (e.key === "Enter") {
      const option = shown[Math.min(active, shown.length - 1)];
      if (option) {
        e.preventDefault();
        choose(option);
      }
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Anchor asChild>
        <div className={cn("w-full", className)} data-combobox-anchor>
          <Input
            role="combobox"
            aria-expanded={open}
            aria-controls={listId}
            aria-autocomplete="list"
            aria-label={ariaLabel}
            aria-invalid={ariaInvalid}
            value={text}
            placeholder={placeholder}
            onChange={(e) => {
              set(e.target.value);
              setActive(0);
              setOpen(true);
            }}
            onClick={() => setOpen(true)}
            onBlur={() => setOpen(false)}
            onKeyDown={onKeyDown}
          />
        </div>
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content
          align="start"
          sideOffset={4}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          // A press anywhere on the list (a suggestion, its scroll bar)
          // leaves the focus in the field, so that the list stays open.
          onMouseDown={(e) => e.preventDefault()}
          onInteractOutside={(e) => {
            // A click back into the field keeps the list open.
            const target = e.target as Node | null;
            if (target && (target as HTMLElement).closest?.("[data-combobox-anchor]")) e.preventDefault();
          }}
          className="z-50 min-w-[var(--radix-popover-trigger-width)] max-h-[300px] overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md"
        >
          <ul id={listId} role="listbox">
            {shown.length === 0 && emptyContent !== undefined && <li className="px-2 py-1.5 text-sm">{emptyContent}</li>}
            {shown.map((option, index) => (
              <li
                key={option.key ?? option.value}
                role="option"
                aria-selected={index === Math.min(active, shown.length - 1)}
                className={cn(
                  "flex items-center gap-2 rounded-sm px-2 py-1.5 text-sm cursor-pointer",
                  index === Math.min(active, shown.length - 1) && "bg-accent text-accent-foreground",
                )}
                onMouseEnter={() => setActive(index)}
                onClick={() => choose(option)}
              >
                {option.label !== undefined ? (
                  <div className="flex flex-col">
                    <span>{option.label}</span>
                    <span className="text-xs text-muted-foreground">{option.value}</span>
                  </div>
                ) : (
                  <span>{option.value}</span>
                )}
                {option.description !== undefined && (
                  <span className="ml-auto pl-4 text-xs text-muted-foreground">{option.description}</span>
                )}
              </li>
            ))}
          </ul>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
