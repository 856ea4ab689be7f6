import { Slot } from "radix-ui";
import type { ButtonHTMLAttributes } from "react";
import { cn } from "@/lib/cn";

const filled = "uppercase shadow-md hover:shadow-lg";
const variants = {
  default: `bg-primary text-primary-foreground shadow-primary/50 ${filled}`,
  destructive: `bg-destructive text-destructive-foreground shadow-destructive/50 ${filled}`,
  warning: `bg-warning text-warning-foreground shadow-warning/50 ${filled}`,
  secondary: `bg-secondary text-secondary-foreground shadow-secondary/50 ${filled}`,
  info: `bg-info text-info-foreground shadow-info/50 ${filled}`,
  success: `bg-success text-success-foreground shadow-success/50 ${filled}`,
  "outline-success": "border border-success text-success bg-background hover:bg-success/10",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  "ghost-destructive": "text-destructive hover:bg-destructive/10",
  link: "text-primary hover:underline",
} as const;
const sizes = {
  default: "h-10 px-4 py-2 compact:h-8",
  sm: "h-9 rounded-md px-3 compact:h-7",
  lg: "h-11 rounded-md px-8 compact:h-9",
  icon: "size-10 compact:size-8",
} as const;

export type ButtonVariant = keyof typeof variants;
export type ButtonSize = keyof typeof sizes;

export function buttonVariants({ variant = "default", size = "default" }: { variant?: ButtonVariant; size?: ButtonSize } = {}) {
  return cn(
    "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-all",
    "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2",
    "disabled:pointer-events-none disabled:opacity-50",
    variants[variant],
    sizes[size],
  );
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  asChild?: boolean;
  ref?: React.Ref<HTMLButtonElement>;
}

export function Button({ className, variant, size, asChild, type, ...props }: ButtonProps) {
  const Component = asChild ? Slot.Root : "button";
  return (
    <Component className={cn(buttonVariants({ variant, size }), className)} type={asChild ? undefined : (type ?? "button")} {...props} />
  );
}
