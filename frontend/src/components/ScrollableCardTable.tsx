import type { HTMLAttributes, ReactNode, RefObject, TableHTMLAttributes } from "react";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/lib/cn";

// A card with a table that scrolls both ways. The bars lie over the table's
// edges; the stylesheet keeps the edge under each bar free (see
// .brumo-scrollable-card), so neither bar covers the content or the other.
export function ScrollableCardTable({
  children,
  className,
  viewportRef,
  tableProps,
  ...props
}: {
  children?: ReactNode;
  className?: string;
  viewportRef?: RefObject<HTMLDivElement | null>;
  tableProps?: TableHTMLAttributes<HTMLTableElement>;
} & Omit<HTMLAttributes<HTMLDivElement>, "dir">) {
  return (
    <div className={cn("rounded-xl border bg-card text-card-foreground shadow-sm overflow-hidden flex flex-col", className)}>
      <ScrollArea
        className="brumo-scrollable-card grow min-h-0 flex flex-col"
        viewportClassName="w-full grow min-h-0"
        viewportRef={viewportRef}
        verticalBarClassName="brumo-scrollable-card-vertical-bar py-2.5"
        horizontalBarClassName="brumo-scrollable-card-horizontal-bar"
        {...props}
      >
        <table className="w-full table-auto text-left" {...tableProps}>
          {children}
        </table>
        <div className="h-2.5" />
      </ScrollArea>
    </div>
  );
}
