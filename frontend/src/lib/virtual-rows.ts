// Which rows of a long table a scrolled viewport needs drawn. The rows not in
// view are stood in for by two spacers whose heights come from the rows'
// measured heights (an estimate for rows never drawn yet).

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

// offsets[i] is the top of row i below the first row; offsets[n] the height of
// all n rows. `heightOf` answers a row's measured height, if it has one.
export function rowOffsets(count: number, heightOf: (row: number) => number | undefined, estimate: number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + (heightOf(i) ?? estimate);
  return offsets;
}

export interface RowWindow {
  // The rows drawn: start included, end excluded.
  start: number;
  end: number;
  // Heights of the spacers above and below them.
  before: number;
  after: number;
}

// The last row whose top is at or above `y`.
function rowAt(offsets: Float64Array, y: number): number {
  let low = 0;
  let high = offsets.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return low;
}

// The rows between `top` and `top + height` (in row coordinates) and `overscan`
// more on each side. The first row drawn has an even index, so that a row's
// place among its drawn siblings has the parity of its place in the table and
// stripes do not flip while scrolling.
export function rowWindow(offsets: Float64Array, top: number, height: number, overscan: number): RowWindow {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const first = rowAt(offsets, Math.max(0, top));
  const last = rowAt(offsets, Math.max(0, top + height));
  let start = Math.max(0, first - overscan);
  start -= start % 2;
  const end = Math.min(count, last + 1 + overscan);
  return { start, end, before: offsets[start], after: offsets[count] - offsets[end] };
}

// The viewport's height before it has been laid out: the window's, which no
// viewport in it exceeds, so that the first render draws every row in view
// and few beyond; where there is no window, a tall screen's.
const unmeasuredHeight = () => (typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 1200);
// Passes a jump to the end may take for the rows it reaches to be measured and
// drawn in place: each pass measures the rows at the end, so two or three do.
const MAX_END_PASSES = 20;

export interface RowWindowOptions<T> {
  // Rows kept drawn beyond each edge of the viewport, so a short scroll shows
  // rows at once while the window catches up.
  overscan: number;
  // A row's height until any row has been measured.
  estimate: number;
  // What a row's measured height is kept under: an object that stands for the
  // row as long as its content stays the same, looked up by its identity.
  keyOf: (item: T) => object;
  // How many of the body's children each row is drawn as, side by side: 1
  // for a table's rows, a grid's column count for a grid's rows of cells
  // (the last row may hold fewer).
  columns?: number;
}

export interface VirtualRows extends RowWindow {
  // The key of the drawn row at `index`: its place in the table modulo a
  // capacity above the number of rows drawn. When a keystroke or a scroll
  // brings other rows into view, the row components of those that leave are
  // handed to those that come and updated, which costs a fraction of
  // unmounting the one and mounting the other.
  keyAt: (index: number) => number;
  // Scrolls to the last row, once the rows at the end are drawn and measured.
  scrollToEnd: () => void;
  // Scrolls row `index` into view, a third down the viewport, where it is drawn.
  scrollToRow: (index: number) => void;
}

// The rows of `items` a table body needs drawn in the scrolled `viewport`.
// The body draws them between two spacers (its first and last children) of
// the window's `before` and `after` heights; after every render the rows
// drawn are measured, and the spacers follow when one differs from what they
// assumed. A table's header is the body's previous sibling. A grid is a body
// too, its spacers spanning all its columns: a row's height is measured from
// its top to the next row's, the gap between them included, so the grid
// takes back the gap that follows its first spacer (see ProjectsGridView).
export function useVirtualRows<T>(
  viewportRef: RefObject<HTMLElement | null>,
  bodyRef: RefObject<HTMLElement | null>,
  items: readonly T[],
  { overscan, estimate: firstEstimate, keyOf, columns = 1 }: RowWindowOptions<T>,
): VirtualRows {
  const latestKeyOf = useRef(keyOf);
  latestKeyOf.current = keyOf;
  // The heights of the rows drawn so far, by row: a keystroke looks up every
  // row of the table, which an object's identity answers at once, where a
  // key made from the row's content would first be hashed.
  const heights = useRef(new WeakMap<object, number>());
  // Rows not drawn yet take the mean height of the rows measured so far.
  const measuredSum = useRef(0);
  const measuredCount = useRef(0);
  const estimate = useRef(firstEstimate);
  const [measured, setMeasured] = useState(0);
  const offsets = useMemo(
    () => rowOffsets(items.length, (i) => heights.current.get(latestKeyOf.current(items[i])), estimate.current),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [items, measured],
  );

  // The viewport's scroll position and height, both below the sticky header,
  // as last seen: a scroll that leaves the rows drawn as they are (one within
  // a row, or the browser's own when a shorter list no longer reaches that
  // far) draws nothing, but the next list drawn starts where the viewport is.
  const seen = useRef({ top: 0, height: 0 });
  const [, setView] = useState(seen.current);
  const show = (next: { top: number; height: number }) => {
    seen.current = next;
    setView(next);
  };
  const view = seen.current;
  const headHeight = useRef(0);
  // The rows the keyboard's Tab leaves and reaches, kept drawn until the
  // viewport's next scroll says where the focus went: of these rows, only
  // those in view would be drawn otherwise. Tied to the items they index.
  const keep = useRef<{ items: readonly T[]; first: number; last: number } | null>(null);
  if (keep.current && keep.current.items !== items) keep.current = null;
  const windowOf = (at: Float64Array, next: { top: number; height: number }) => {
    let top = next.top - headHeight.current;
    let bottom = top + (next.height || unmeasuredHeight());
    const kept = keep.current;
    if (kept && kept.last < at.length - 1) {
      top = Math.min(top, at[kept.first]);
      bottom = Math.max(bottom, at[kept.last + 1] - 1);
    }
    return rowWindow(at, top, bottom - top, overscan);
  };
  // Set while a jump to the end waits for the rows there to be measured; the
  // passes it has taken. Meanwhile the rows drawn are those that end the
  // table as its heights are known now, wherever the viewport is.
  const toEnd = useRef<number | null>(null);
  const keepTop = useRef<number | null>(null);
  const shownHeight = view.height || unmeasuredHeight();
  const window_ =
    toEnd.current === null
      ? windowOf(offsets, view)
      : windowOf(offsets, { top: offsets[offsets.length - 1] + headHeight.current - shownHeight, height: shownHeight });
  const drawn = useRef(window_);
  drawn.current = window_;
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const latestItems = useRef(items);
  latestItems.current = items;
  const latestColumns = useRef(columns);
  latestColumns.current = columns;

  // A passive effect: the viewport around the body has its ref only after the body's layout effects.
  useEffect(() => {
    const viewport = viewportRef.current;
    if (!viewport) return;
    // Redraw only when the rows in view change, not on every scrolled pixel.
    const follow = () => {
      const next = { top: viewport.scrollTop, height: viewport.clientHeight };
      seen.current = next;
      keep.current = null;
      // Scrolled to the very end, the view stays there while the rows it
      // reaches replace their estimated heights by measured ones.
      const atEnd = next.height > 0 && viewport.scrollHeight - (next.top + next.height) < 1;
      if (atEnd && drawn.current.end < offsetsRef.current.length - 1) {
        toEnd.current ??= 0;
        show(next);
        return;
      }
      const w = windowOf(offsetsRef.current, next);
      if (w.start !== drawn.current.start || w.end !== drawn.current.end) show(next);
    };
    const resized = () => show({ top: viewport.scrollTop, height: viewport.clientHeight });
    // Tab moves the focus to the next control that is drawn when the browser
    // acts on the key. Where drawing lags behind the keys, the rows the last
    // Tab scrolled into view may not be drawn by then, and the focus would
    // leave the table. So the row the focus is in and the one the key leads
    // to are drawn at once, with those in view where the viewport is now,
    // before the browser looks for the next control.
    const reachNext = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
      const body = bodyRef.current;
      const focused = event.target;
      if (!body || !(focused instanceof Node) || !body.contains(focused)) return;
      const { start, end } = drawn.current;
      const children = body.children;
      let row = -1;
      // The first and last children are the spacers.
      for (let k = 1; k < children.length - 1; k++) {
        if (children[k].contains(focused)) {
          row = start + Math.floor((k - 1) / latestColumns.current);
          break;
        }
      }
      const count = offsetsRef.current.length - 1;
      if (row < start || row >= Math.min(end, count)) return;
      const toward = event.shiftKey ? row - 1 : row + 1;
      keep.current = {
        items: latestItems.current,
        first: Math.max(0, Math.min(row, toward)),
        last: Math.min(count - 1, Math.max(row, toward)),
      };
      const next = { top: viewport.scrollTop, height: viewport.clientHeight };
      const w = windowOf(offsetsRef.current, next);
      seen.current = next;
      if (w.start !== start || w.end !== end) flushSync(() => show(next));
    };
    resized();
    viewport.addEventListener("scroll", follow, { passive: true });
    viewport.addEventListener("keydown", reachNext);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resized);
    observer?.observe(viewport);
    return () => {
      viewport.removeEventListener("scroll", follow);
      viewport.removeEventListener("keydown", reachNext);
      observer?.disconnect();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewportRef]);

  // Learn the heights of the rows just drawn; the spacers follow when one differs.
  // After every render on purpose: the state is set only when a height differs, which ends the chain.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const viewport = viewportRef.current;
    // The scroll position that keeps the rows in view where they were, set
    // once the spacer above them has its new height.
    if (keepTop.current !== null && viewport) viewport.scrollTop = keepTop.current;
    keepTop.current = null;
    headHeight.current = (body.previousElementSibling as HTMLElement | null)?.offsetHeight ?? 0;
    // The spacers are drawn again only when a row's height differs from the
    // one they assumed: rows rebuilt from a new answer are new to the map, but
    // mostly of the height estimated for them.
    let changed = false;
    const children = body.children;
    // A grid laid out in other columns than its rows were drawn for measures
    // nothing: its column count is read again, and the rows drawn anew.
    const drawnRows = columns === 1 || gridColumns(body) === columns ? window_.end - window_.start : 0;
    for (let k = 0; k < drawnRows; k++) {
      // From the row's first child to the next row's, or to the spacer after the last.
      const first = children[1 + k * columns] as HTMLElement | undefined;
      const next = children[Math.min(1 + (k + 1) * columns, children.length - 1)] as HTMLElement | undefined;
      if (!first || !next) break;
      const height = next.offsetTop - first.offsetTop;
      // Not laid out (a page not shown), or not yet as many columns as the rows assume.
      if (height <= 0) continue;
      const item = items[window_.start + k];
      if (item === undefined) continue;
      const key = latestKeyOf.current(item);
      const known = heights.current.get(key);
      measuredSum.current += height - (known ?? 0);
      if (known === undefined) measuredCount.current += 1;
      if ((known ?? estimate.current) !== height) changed = true;
      heights.current.set(key, height);
    }
    let shift = 0;
    if (measuredCount.current > 0) {
      const mean = Math.round(measuredSum.current / measuredCount.current);
      if (mean !== estimate.current) {
        // The rows drawn lie where they are already; the rows above them not
        // measured yet move them by their change of height.
        if (toEnd.current === null) {
          let unmeasured = 0;
          for (let i = 0; i < window_.start; i++) if (!heights.current.has(latestKeyOf.current(items[i]))) unmeasured++;
          shift = (mean - estimate.current) * unmeasured;
        }
        estimate.current = mean;
        changed = true;
      }
    }
    if (toEnd.current !== null && viewport) {
      toEnd.current += 1;
      viewport.scrollTop = viewport.scrollHeight;
      if (changed && toEnd.current < MAX_END_PASSES) {
        setMeasured((n) => n + 1);
        return;
      }
      // The rows at the end are drawn at their heights: from now on the
      // viewport's position says which rows are in view.
      toEnd.current = null;
      show({ top: viewport.scrollTop, height: viewport.clientHeight });
      if (changed) setMeasured((n) => n + 1);
      return;
    }
    if (shift !== 0 && viewport) {
      keepTop.current = viewport.scrollTop + shift;
      show({ top: keepTop.current, height: viewport.clientHeight });
    } else if (viewport) {
      // Where a change of the rows has left the viewport, before its scroll
      // event says so.
      seen.current = { top: viewport.scrollTop, height: viewport.clientHeight };
    }
    if (changed) setMeasured((n) => n + 1);
  });

  const capacity = useRef(64);
  while (capacity.current < window_.end - window_.start) capacity.current *= 2;
  const size = capacity.current;
  return {
    ...window_,
    keyAt: (index) => index % size,
    scrollToEnd: () => {
      const viewport = viewportRef.current;
      if (!viewport) return;
      toEnd.current = 0;
      show({ top: viewport.scrollTop, height: viewport.clientHeight });
    },
    scrollToRow: (index) => {
      const viewport = viewportRef.current;
      const offsets = offsetsRef.current;
      if (!viewport || index < 0 || index >= offsets.length - 1) return;
      viewport.scrollTop = Math.max(0, offsets[index] + headHeight.current - viewport.clientHeight / 3);
      show({ top: viewport.scrollTop, height: viewport.clientHeight });
    },
  };
}

// The number of columns `grid` is laid out in: 1 unless it is a grid. Laid
// out, its tracks read as their sizes; not laid out (not shown), as written.
export function gridColumns(grid: Element): number {
  const tracks = getComputedStyle(grid).gridTemplateColumns;
  if (tracks === "none" || tracks === "") return 1;
  const repeated = /^repeat\((\d+),/.exec(tracks);
  return repeated ? Number(repeated[1]) : tracks.split(" ").length;
}

// The number of columns the grid at `gridRef` is laid out in, as its
// stylesheet decides (the window's width, compact mode): read after every
// render and whenever the grid changes size; null until it is laid out.
export function useGridColumns(gridRef: RefObject<HTMLElement | null>): number | null {
  const [columns, setColumns] = useState<number | null>(null);
  // After every render on purpose; setting the same count again draws nothing.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (gridRef.current) setColumns(gridColumns(gridRef.current));
  });
  useEffect(() => {
    const grid = gridRef.current;
    if (!grid || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setColumns(gridColumns(grid)));
    observer.observe(grid);
    return () => observer.disconnect();
  }, [gridRef]);
  return columns;
}
