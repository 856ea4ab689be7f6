// The busy state of the project page, read by the controls that start work.

import { createContext, useContext, type ComponentProps } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DropdownMenuItem } from "@/components/ui/dropdown-menu";

export const PageContext = createContext<{ isLoading: boolean }>({ isLoading: false });

export function usePageLoading(): boolean {
  return useContext(PageContext).isLoading;
}

export function ButtonDisabledIfLoading({ disabled, ...props }: ComponentProps<typeof Button>) {
  return <Button disabled={usePageLoading() || disabled} {...props} />;
}

export function DropdownMenuItemDisabledIfLoading({ disabled, ...props }: ComponentProps<typeof DropdownMenuItem>) {
  return <DropdownMenuItem disabled={usePageLoading() || disabled} {...props} />;
}

export function CheckboxDisabledIfLoading({ disabled, ...props }: ComponentProps<typeof Checkbox>) {
  return <Checkbox disabled={usePageLoading() || disabled} {...props} />;
}
