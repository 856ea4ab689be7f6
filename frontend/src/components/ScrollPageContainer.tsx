import type { ReactNode } from "react";
import { cn } from "@/lib/cn";

export function ScrollPageContainer({
  children,
  className,
  viewportClassName,
}: {
  children?: ReactNode;
  className?: string;
  viewportClassName?: string;
}) {
  return (
    <div className={cn("brumo-scroll-page -mr-3 compact:mr-0 pr-3 compact:pr-0 overflow-y-auto", className, viewportClassName)}>
      {children}
    </div>
  );
}
