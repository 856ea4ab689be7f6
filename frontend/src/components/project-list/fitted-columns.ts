// Which columns of a table fit beside the room it keeps for its name and
// beside its other fixed columns: those that do not give way, in a fixed
// order, instead of running on beneath what is pinned to the table's edge.

import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useLanguage } from "@/lib/i18n";

// The header row's cells say what they are: `data-gives-way` names a column
// that may give way; a cell with `data-keeps-room` is the column that takes
// what the others leave, and needs its minimum width; every other cell is
// always shown at its width.
export const GIVES_WAY = "data-gives-way";
export const KEEPS_ROOM = "data-keeps-room";
// The texts in the table whose whole width the keeping column is to make
// room for (the names in view), as far as its room goes: the property
// NEEDED_ROOM, set on the keeping cell, holds the widest of them with its
// cell's padding, for the cell's style to take.
export const NEEDS_ROOM = "data-needs-room";
export const NEEDED_ROOM = "--needed-room";

// The width `text` needs on one line, with the padding of its cell around it.
function neededWidth(text: Element): number {
  const range = document.createRange();
  range.selectNodeContents(text);
  const cell = text.closest("td, th");
  const padding = cell ? cell.getBoundingClientRect().width - text.getBoundingClientRect().width : 0;
  return range.getBoundingClientRect().width + padding;
}

// How many columns of `order` (first to give way first) the table at
// `viewportRef`, whose header row is `headRef`, leaves out. Measured after
// every drawing and whenever the viewport changes size; all columns are
// measured afresh in another language.
export function useFittedColumns(
  viewportRef: RefObject<HTMLElement | null>,
  headRef: RefObject<HTMLTableRowElement | null>,
  order: readonly string[],
): number {
  const language = useLanguage();
  const [fitted, setFitted] = useState({ language, hidden: 0 });
  // The widest each column has been seen: a column left out keeps the width
  // it had, which decides when it comes back; a wider value scrolled into
  // view widens its column for good, so columns do not come and go while
  // the rows are scrolled.
  const widths = useRef(new Map<string, number>());
  // The widest text seen that needs room, for the same reason.
  const needed = useRef(0);
  if (fitted.language !== language) {
    widths.current = new Map();
    needed.current = 0;
    setFitted({ language, hidden: 0 });
  }
  const latestOrder = useRef(order);
  latestOrder.current = order;

  const fit = useRef(() => {});
  fit.current = () => {
    const viewport = viewportRef.current;
    const head = headRef.current;
    if (!viewport || !head) return;
    // The viewport's content keeps its end free under a vertical bar.
    const content = viewport.firstElementChild;
    const barRoom = content ? parseFloat(getComputedStyle(content).paddingInlineEnd) || 0 : 0;
    const room = viewport.clientWidth - barRoom;
    // Not laid out (a page not shown).
    if (room <= 0) return;
    for (const text of viewport.querySelectorAll(`[${NEEDS_ROOM}]`)) needed.current = Math.max(needed.current, neededWidth(text));
    let fixed = 0;
    for (const cell of head.children) {
      if (cell instanceof HTMLElement && cell.hasAttribute(KEEPS_ROOM)) cell.style.setProperty(NEEDED_ROOM, `${Math.ceil(needed.current)}px`);
      const width = cell.getBoundingClientRect().width;
      const key = cell.getAttribute(GIVES_WAY);
      if (key !== null) widths.current.set(key, Math.max(widths.current.get(key) ?? 0, width));
      else if (cell.hasAttribute(KEEPS_ROOM)) fixed += parseFloat(getComputedStyle(cell).minWidth) || 0;
      else fixed += width;
    }
    const columns = latestOrder.current;
    let need = fixed + columns.reduce((sum, key) => sum + (widths.current.get(key) ?? 0), 0);
    let hidden = 0;
    // Half a pixel for the rounding of widths.
    while (hidden < columns.length && need > room + 0.5) need -= widths.current.get(columns[hidden++]) ?? 0;
    setFitted((now) => (now.hidden === hidden ? now : { ...now, hidden }));
  };

  useLayoutEffect(() => fit.current());
  useLayoutEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => fit.current());
    observer.observe(viewport);
    return () => observer.disconnect();
  }, [viewportRef]);
  return fitted.hidden;
}
