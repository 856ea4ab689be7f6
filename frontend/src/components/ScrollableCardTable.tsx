import { useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode, type RefObject, type TableHTMLAttributes } from "react";
import { cn } from "@/lib/cn";

// A card with a table that scrolls both ways. The scroll container tells the
// stylesheet which bar it shows, so neither bar covers the content or the other.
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
} & HTMLAttributes<HTMLDivElement>) {
  const ownRef = useRef<HTMLDivElement>(null);
  const ref = viewportRef ?? ownRef;
  const [vertical, setVertical] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => setVertical(element.scrollHeight > element.clientHeight);
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    if (element.firstElementChild) observer.observe(element.firstElementChild);
    measure();
    return () => observer.disconnect();
  }, []);
  return (
    <div className={cn("rounded-xl border bg-card text-card-foreground shadow-sm overflow-hidden flex flex-col", className)}>
      <div
        ref={ref}
        className={cn("brumo-scrollable-card overflow-auto grow", vertical && "brumo-scrollable-card-vertical-bar")}
        {...props}
      >
        <table className="w-full table-auto text-left" {...tableProps}>
          {children}
        </table>
        <div className="h-2.5" />
      </div>
    </div>
  );
}
