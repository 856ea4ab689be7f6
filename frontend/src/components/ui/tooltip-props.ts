// What a tooltip is given, and how long the pointer rests on its trigger
// before it shows: shared by the stand-in (tooltip.tsx) and the tooltip
// itself (tooltip-popup.tsx).
import type { ReactNode } from "react";

export interface TooltipProps {
  content: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
  className?: string;
}

// How long the pointer rests on a trigger before its tooltip shows.
export const TOOLTIP_DELAY_MS = 300;

export type TooltipOpening = "hover" | "focus";
