import type { HTMLAttributes } from "react";
import { cn } from "@/lib/cn";

type DivProps = HTMLAttributes<HTMLDivElement>;

// The page keeps its text on one line (tables, buttons); a card's own text
// wraps within the card, as long as it is in any language, and a word too
// long for the card (a path) breaks.
export function Card({ className, ...props }: DivProps) {
  return (
    <div
      className={cn("rounded-xl border bg-card text-card-foreground shadow-sm whitespace-normal wrap-break-word", className)}
      {...props}
    />
  );
}
export function CardHeader({ className, ...props }: DivProps) {
  return <div className={cn("flex flex-col space-y-1.5 p-6 compact:p-4", className)} {...props} />;
}
export function CardTitle({ className, ...props }: DivProps) {
  return <div className={cn("font-semibold leading-none tracking-tight", className)} {...props} />;
}
export function CardDescription({ className, ...props }: DivProps) {
  return <div className={cn("text-sm text-muted-foreground", className)} {...props} />;
}
export function CardContent({ className, ...props }: DivProps) {
  return <div className={cn("p-6 pt-0 compact:p-4 compact:pt-0", className)} {...props} />;
}
export function CardFooter({ className, ...props }: DivProps) {
  return <div className={cn("flex items-center p-6 pt-0 compact:p-4 compact:pt-0", className)} {...props} />;
}
