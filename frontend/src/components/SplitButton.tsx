// A main action with a chevron beside it that opens the related actions. The
// pair is a group named by the main action, so the chevron's own name can say
// no more than that it offers more.
import { ChevronDown } from "lucide-react";
import { useId, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { useText } from "@/lib/i18n";

export interface SplitButtonItem {
  label: ReactNode;
  onSelect: () => void;
}

export function SplitButton({
  children,
  onClick,
  disabled,
  items,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  items: SplitButtonItem[];
}) {
  const mainId = useId();
  const moreOptions = useText("general:button:more options");
  return (
    <div className="flex" role="group" aria-labelledby={mainId}>
      <Button id={mainId} className="rounded-r-none" disabled={disabled} onClick={onClick}>
        {children}
      </Button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button className="rounded-l-none px-2" aria-label={moreOptions}>
            <ChevronDown className="size-4" />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent>
          {items.map((item, index) => (
            <DropdownMenuItem key={index} onSelect={item.onSelect}>
              {item.label}
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
