import { Progress as ProgressPrimitive } from "radix-ui";
import { cn } from "@/lib/cn";

export function progressOffset(value?: number | null, max?: number | null): number {
  const m = max ? max : 100;
  return 100 - Math.min(100, ((value ?? 0) / m) * 100);
}

// Every bar is named by `label`, the text shown beside it, so that assistive technology says what is under way.
export function Progress({
  className,
  value,
  max,
  label,
}: {
  className?: string;
  value?: number | null;
  max?: number | null;
  label: string;
}) {
  const m = max ? max : 100;
  return (
    <ProgressPrimitive.Root
      aria-label={label}
      className={cn("relative h-4 w-full overflow-hidden rounded-full bg-secondary", className)}
      value={Math.min(value ?? 0, m)}
      max={m}
    >
      {/* No transition: reports may redraw it every frame, and a transition
          restarted each frame keeps the page animating for nothing. */}
      <ProgressPrimitive.Indicator
        className="h-full w-full flex-1 bg-primary"
        style={{ transform: `translateX(-${progressOffset(value, max)}%)` }}
      />
    </ProgressPrimitive.Root>
  );
}
