import { ScrollArea as ScrollAreaPrimitive } from "radix-ui";
import type { ComponentProps, Ref } from "react";
import { cn } from "@/lib/cn";
import { styleNonce } from "@/lib/style-nonce";

// A scroll area whose bars are elements of the page: each shows only while the
// content overflows that way, and lies over the content's edge.
export function ScrollArea({
  className,
  viewportClassName,
  viewportRef,
  viewportFocusable = false,
  verticalBarClassName,
  horizontalBarClassName,
  children,
  ...props
}: ComponentProps<typeof ScrollAreaPrimitive.Root> & {
  viewportClassName?: string;
  viewportRef?: Ref<HTMLDivElement>;
  // A viewport whose content has nothing to focus takes the focus itself, so that the keyboard scrolls it too.
  viewportFocusable?: boolean;
  verticalBarClassName?: string;
  horizontalBarClassName?: string;
}) {
  return (
    <ScrollAreaPrimitive.Root type="auto" className={cn("relative overflow-hidden", className)} {...props}>
      <ScrollAreaPrimitive.Viewport
        ref={viewportRef}
        tabIndex={viewportFocusable ? 0 : undefined}
        nonce={styleNonce()}
        className={cn("rounded-[inherit]", viewportClassName ?? "size-full")}
      >
        {children}
      </ScrollAreaPrimitive.Viewport>
      <ScrollBar orientation="vertical" className={verticalBarClassName} />
      <ScrollBar orientation="horizontal" className={horizontalBarClassName} />
    </ScrollAreaPrimitive.Root>
  );
}

function ScrollBar({ className, orientation }: { className?: string; orientation: "vertical" | "horizontal" }) {
  return (
    <ScrollAreaPrimitive.Scrollbar
      orientation={orientation}
      className={cn(
        "flex touch-none select-none",
        orientation === "vertical"
          ? "h-full w-2.5 border-l border-l-transparent px-px"
          : "h-2.5 flex-col border-t border-t-transparent py-px",
        className,
      )}
    >
      <ScrollAreaPrimitive.Thumb className="relative flex-1 rounded-full bg-border" />
    </ScrollAreaPrimitive.Scrollbar>
  );
}
