// What the dialog manager (dialog.tsx) and the frame that draws its dialogs
// (dialog-frame.tsx, loaded later) share: the dialogs' entries and the parts
// the frame hands their content.
import { createContext, type ComponentType, type ReactNode } from "react";
import type { FocusOrigin } from "@/lib/focus-origin";

export type DialogView =
  | { type: "before" }
  | { type: "content"; element: ReactNode }
  | { type: "asking"; element: ReactNode }
  | { type: "asked"; element: ReactNode };

export interface Entry {
  key: number;
  view: DialogView;
  closing: boolean;
  // Where the keyboard was when the dialog was asked for: it goes back there.
  origin: FocusOrigin | null;
}

// What the frame hands its content: the title that names the dialog.
export interface DialogParts {
  Title: ComponentType<{ className?: string; children?: ReactNode }>;
}

export const DialogPartsContext = createContext<DialogParts | null>(null);
