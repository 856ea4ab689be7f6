// A main action with a chevron beside it that opens the related actions.
import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";

export interface SplitButtonItem {
  label: ReactNode;
  onSelect: () => void;
}

export function SplitButton({
  children,
  onClick,
  disabled,
  menuLabel,
  items,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  // The chevron's accessible name.
  menuLabel: string;
  items: SplitButtonItem[];
}) {
  return (
    <div className="flex">
      <Button className="rounded-r-none" disabled={disabled} onClick={onClick}>
        {children}
      </Button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button className="rounded-l-none px-2" aria-label={menuLabel}>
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
