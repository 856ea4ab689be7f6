// The star that marks a project or a template as a favourite; shown on a row's
// hover unless it is set.
import { Star, StarOff } from "lucide-react";
import { cn } from "@/lib/cn";
import { useText } from "@/lib/i18n";

export function FavoriteStar({
  favorite,
  disabled,
  onToggle,
  className,
}: {
  favorite: boolean;
  disabled?: boolean;
  onToggle: () => void;
  className?: string;
}) {
  const hidden = "opacity-0 group-hover:opacity-100 hover:opacity-100";
  const favoriteLabel = useText("general:button:favorite");
  if (disabled) {
    return <StarOff className={cn("size-4 text-muted-foreground/50 pointer-events-none", hidden, className)} aria-hidden />;
  }
  return (
    <button
      type="button"
      className={cn(!favorite && hidden, className)}
      onClick={onToggle}
      aria-pressed={favorite}
      aria-label={favoriteLabel}
    >
      <Star className={cn("size-4", favorite && "fill-current")} strokeWidth={favorite ? 1.5 : 3} />
    </button>
  );
}
