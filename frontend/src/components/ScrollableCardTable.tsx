import type { HTMLAttributes, ReactNode, RefObject, TableHTMLAttributes } from "react";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/lib/cn";

// A card with a table that scrolls both ways. The bars lie over the table's
// edges; the stylesheet keeps the edge under each bar free (see
// .brumo-scrollable-card), so neither bar covers the content or the other.
//
// With the automatic layout the columns take the widths of their contents. A
// fitted one does too, as far as the card is wide: beyond that the columns
// whose contents can wrap give up width first, and the table scrolls sideways
// only below its own minimum width. A fixed layout takes the widths of its
// `<colgroup>` and leaves the rest to the columns without one, whatever the
// rows hold: the table then fills the card, again scrolling sideways only
// below its own minimum width.
//
// With `keepBarGutter` the edge under the vertical bar is kept free also while
// no bar shows: a table whose rows come and go (a search) then keeps its
// columns where they are as the bar comes and goes.
export function ScrollableCardTable({
  children,
  className,
  viewportRef,
  viewportFocusable,
  layout = "auto",
  keepBarGutter = false,
  tableProps,
  ...props
}: {
  children?: ReactNode;
  className?: string;
  viewportRef?: RefObject<HTMLDivElement | null>;
  viewportFocusable?: boolean;
  layout?: "auto" | "fit" | "fixed";
  keepBarGutter?: boolean;
  tableProps?: TableHTMLAttributes<HTMLTableElement>;
} & Omit<HTMLAttributes<HTMLDivElement>, "dir">) {
  const { className: tableClassName, ...tableRest } = tableProps ?? {};
  return (
    <div className={cn("rounded-xl border bg-card text-card-foreground shadow-sm overflow-hidden flex flex-col", className)}>
      <ScrollArea
        className={cn(
          "brumo-scrollable-card grow min-h-0 flex flex-col",
          layout !== "auto" && "brumo-scrollable-card-fit",
          // The bars are the page's own, not the browser's, for which a
          // scrollbar-gutter would keep room: the room is kept as the
          // stylesheet keeps it while the bar shows.
          keepBarGutter && "[&>[data-radix-scroll-area-viewport]>div]:pe-2.5",
        )}
        viewportClassName="w-full grow min-h-0"
        viewportRef={viewportRef}
        viewportFocusable={viewportFocusable}
        verticalBarClassName="brumo-scrollable-card-vertical-bar py-2.5"
        horizontalBarClassName="brumo-scrollable-card-horizontal-bar"
        {...props}
      >
        <table className={cn("w-full text-left", layout === "fixed" ? "table-fixed" : "table-auto", tableClassName)} {...tableRest}>
          {children}
        </table>
        <div className="h-2.5" />
      </ScrollArea>
    </div>
  );
}

// Stands for the rows of a long table that are not drawn (see useVirtualRows):
// the first and the last row of its body.
export function SpacerRow({ height, columns }: { height: number; columns: number }) {
  return (
    <tr aria-hidden="true" className="[overflow-anchor:none]">
      <td colSpan={columns} className="p-0" style={{ height }} />
    </tr>
  );
}
