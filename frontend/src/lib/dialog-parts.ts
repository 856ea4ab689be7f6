// What the dialog manager (dialog.tsx) and the dialog frame it loads later
// (dialog-frame.tsx) both speak: a managed dialog's entry and the parts the
// frame hands its content.

import { createContext, type ComponentType, type ReactNode } from "react";

export type DialogView =
  | { type: "before" }
  | { type: "content"; element: ReactNode }
  | { type: "asking"; element: ReactNode }
  | { type: "asked"; element: ReactNode };

export interface Entry {
  key: number;
  view: DialogView;
  closing: boolean;
}

// What the frame hands its content: the title that names the dialog.
export interface DialogParts {
  Title: ComponentType<{ className?: string; children?: ReactNode }>;
}

export const DialogPartsContext = createContext<DialogParts | null>(null);
