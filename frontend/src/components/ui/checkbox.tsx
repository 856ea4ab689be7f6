import { Checkbox as CheckboxPrimitive } from "radix-ui";
import { Check } from "lucide-react";
import type { ComponentProps } from "react";
import { cn } from "@/lib/cn";

export function Checkbox({ className, ...props }: ComponentProps<typeof CheckboxPrimitive.Root>) {
  return (
    <CheckboxPrimitive.Root
      className={cn(
        "peer size-5 shrink-0 rounded-sm border border-primary",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50",
        "data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
        className,
      )}
      {...props}
    >
      {INDICATOR}
    </CheckboxPrimitive.Root>
  );
}

// Made once: a long table draws a checkbox in every row, and an unchanged element is not drawn again.
const INDICATOR = (
  <CheckboxPrimitive.Indicator className="flex items-center justify-center text-current">
    <Check className="size-4" />
  </CheckboxPrimitive.Indicator>
);
