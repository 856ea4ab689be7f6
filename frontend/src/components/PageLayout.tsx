import type { ReactNode } from "react";
import { Card } from "@/components/ui/card";
import { cn } from "@/lib/cn";

// `busy`: the page's controls are disabled while its data or a change of it
// loads (a focus given back after a dialog waits for that).
export function PageColumn({ className, busy, children }: { className?: string; busy?: boolean; children?: ReactNode }) {
  return (
    <div className={cn("flex flex-col w-full gap-3 compact:gap-2", className)} aria-busy={busy || undefined}>
      {children}
    </div>
  );
}

export function PageHeaderBar({
  className,
  leading,
  trailing,
  commonClassName,
  leadingClassName,
  trailingClassName,
}: {
  className?: string;
  leading?: ReactNode;
  trailing?: ReactNode;
  commonClassName?: string;
  leadingClassName?: string;
  trailingClassName?: string;
}) {
  return (
    <Card className={cn("shrink-0 p-2 compact:p-1", className)}>
      <div className="flex flex-row flex-wrap gap-2 text-primary">
        <div className={cn("flex flex-row grow shrink items-center gap-2", commonClassName, leadingClassName)}>{leading}</div>
        <div className={cn("flex flex-row flex-wrap justify-end items-center gap-2", commonClassName, trailingClassName)}>{trailing}</div>
      </div>
    </Card>
  );
}

export function PageName({ children }: { children?: ReactNode }) {
  return <p className="cursor-pointer font-bold h-10 px-3 flex items-center">{children}</p>;
}
