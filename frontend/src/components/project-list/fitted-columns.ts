// Which columns of a table fit beside the room it keeps for its name and
// beside its other fixed columns: those that do not give way, in a fixed
// order, instead of running on beneath what is pinned to the table's edge.
// Before any column gives way, the table may take narrower layouts of its
// cells (buttons drawn as their icons, say), in its order.

import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { useLanguage } from "@/lib/i18n";

// The header row's cells say what they are: `data-gives-way` names a column
// that may give way; a cell with `data-keeps-room` is the column that takes
// what the others leave, and needs its minimum width; every other cell is
// always shown at its width.
export const GIVES_WAY = "data-gives-way";
export const KEEPS_ROOM = "data-keeps-room";
// The texts in the table whose whole width the keeping column is to make
// room for (the names in view, its header), as far as its room goes: the property
// NEEDED_ROOM, set on the keeping cell, holds the widest of them with its
// cell's padding, for the cell's style to take.
export const NEEDS_ROOM = "data-needs-room";
export const NEEDED_ROOM = "--needed-room";

// The width of an element's padding and border at its two sides.
function edges(element: Element): number {
  const style = getComputedStyle(element);
  const sides = [style.paddingInlineStart, style.paddingInlineEnd, style.borderInlineStartWidth, style.borderInlineEndWidth];
  return sides.reduce((sum, width) => sum + (parseFloat(width) || 0), 0);
}

// The width `text` needs on one line, with its own padding and its cell's
// around it.
function neededWidth(text: Element): number {
  const range = document.createRange();
  range.selectNodeContents(text);
  const cell = text.closest("td, th");
  return range.getBoundingClientRect().width + edges(text) + (cell ? edges(cell) : 0);
}

// A layout of a table is the data attributes it carries, for its cells'
// styles to follow.
export type Layout = readonly string[];
const WIDEST: readonly Layout[] = [[]];

// Gives `table` the attributes of `layout` and none other of `layouts`'.
// Each is changed only where it differs: a change lays the table out again.
function applyLayout(table: Element, layouts: readonly Layout[], layout: Layout) {
  for (const attribute of new Set(layouts.flat())) {
    const wanted = layout.includes(attribute);
    if (table.hasAttribute(attribute) !== wanted) table.toggleAttribute(attribute, wanted);
  }
}

export interface Fitting {
  // Which of the layouts the table takes, and how many columns give way.
  layout: Layout;
  hidden: number;
  // The layout's attributes, for the table's element.
  attributes: Record<string, string>;
}

// How the table at `viewportRef`, whose header row is `headRef`, fits: the
// first of `layouts` (widest first) in which every column fits, else the
// last, with as many columns of `order` (first to give way first) left out
// as it takes. Measured after every drawing and whenever the viewport changes
// size.
//
// The fitting is to follow from what the table holds, not from the rows that
// happen to be drawn nor from what was drawn before: the table keeps, beside
// the rows in view, the texts of all its rows that may be the widest (its
// sizer), and `contents` names them. Whenever they change, and in another
// language, all columns are measured afresh, from the widest layout on; so
// every visit of the same list, scrolled or not, is laid out alike.
export function useFittedColumns(
  viewportRef: RefObject<HTMLElement | null>,
  headRef: RefObject<HTMLTableRowElement | null>,
  order: readonly string[],
  layouts: readonly Layout[] = WIDEST,
  contents = "",
): Fitting {
  const language = useLanguage();
  const [fitted, setFitted] = useState({ language, contents, layout: 0, hidden: 0 });
  // The widest each column has been seen in each layout since the contents
  // last changed: a column left out keeps the width it had, which decides
  // when it comes back; a row drawn wider than the sizer foresaw widens its
  // column until the contents change, so columns do not come and go while
  // the rows are scrolled.
  const widths = useRef<Map<string, number>[]>([]);
  // The widest text seen that needs room, for the same reason.
  const needed = useRef(0);
  // What the last fitting saw in the layout drawn: while that stays the same,
  // so does the fitting, and the other layouts are not laid out again.
  const seenLast = useRef("");
  if (fitted.language !== language || fitted.contents !== contents) {
    widths.current = [];
    needed.current = 0;
    seenLast.current = "";
    setFitted({ language, contents, layout: 0, hidden: 0 });
  }
  const latest = useRef({ order, layouts, drawn: fitted.layout });
  latest.current = { order, layouts, drawn: fitted.layout };

  const fit = useRef(() => {});
  fit.current = () => {
    const viewport = viewportRef.current;
    const head = headRef.current;
    const table = head?.closest("table");
    if (!viewport || !head || !table) return;
    // The viewport's content keeps its end free under a vertical bar.
    const content = viewport.firstElementChild;
    const barRoom = content ? parseFloat(getComputedStyle(content).paddingInlineEnd) || 0 : 0;
    const room = viewport.clientWidth - barRoom;
    // Not laid out (a page not shown).
    if (room <= 0) return;
    for (const text of viewport.querySelectorAll(`[${NEEDS_ROOM}]`)) needed.current = Math.max(needed.current, neededWidth(text));
    const { order: columns, layouts, drawn } = latest.current;
    // The width the cells that never give way take in the layout numbered
    // `layout`, measured with the table drawn so for the moment; the widths of
    // the columns that may give way are remembered.
    const measure = (layout: number) => {
      applyLayout(table, layouts, layouts[layout]);
      const seen = (widths.current[layout] ??= new Map());
      let fixed = 0;
      for (const cell of head.children) {
        if (cell instanceof HTMLElement && cell.hasAttribute(KEEPS_ROOM))
          cell.style.setProperty(NEEDED_ROOM, `${Math.ceil(needed.current)}px`);
        const width = cell.getBoundingClientRect().width;
        const key = cell.getAttribute(GIVES_WAY);
        if (key !== null) seen.set(key, Math.max(seen.get(key) ?? 0, width));
        else if (cell.hasAttribute(KEEPS_ROOM)) fixed += parseFloat(getComputedStyle(cell).minWidth) || 0;
        else fixed += width;
      }
      return fixed;
    };
    const drawnFixed = measure(drawn);
    const inputs = [room, needed.current, drawn, drawnFixed, ...columns.map((key) => widths.current[drawn].get(key))].join();
    if (inputs === seenLast.current) return;
    seenLast.current = inputs;
    const need = (layout: number, fixed: number, hidden: number) =>
      columns.slice(hidden).reduce((sum, key) => sum + (widths.current[layout].get(key) ?? 0), fixed);
    // Half a pixel for the rounding of widths.
    const fits = (width: number) => width <= room + 0.5;
    const measured = (layout: number) => (layout === drawn ? drawnFixed : measure(layout));
    let layout = 0;
    let fixed = measured(0);
    while (layout < layouts.length - 1 && !fits(need(layout, fixed, 0))) fixed = measured(++layout);
    applyLayout(table, layouts, layouts[drawn]);
    let hidden = 0;
    while (hidden < columns.length && !fits(need(layout, fixed, hidden))) hidden++;
    setFitted((now) => (now.layout === layout && now.hidden === hidden ? now : { ...now, layout, hidden }));
  };

  useLayoutEffect(() => fit.current());
  useLayoutEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport || typeof ResizeObserver === "undefined") return;
    // Fitted before the frame is drawn: no frame shows a column beneath the
    // actions or a table scrolling sideways while the window is resized.
    const observer = new ResizeObserver(() => flushSync(() => fit.current()));
    observer.observe(viewport);
    return () => observer.disconnect();
  }, [viewportRef]);
  const layout = layouts[fitted.layout];
  return { layout, hidden: fitted.hidden, attributes: Object.fromEntries(layout.map((attribute) => [attribute, ""])) };
}
