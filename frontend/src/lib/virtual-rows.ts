// Which rows of a long table a scrolled viewport needs drawn. The rows not in
// view are stood in for by two spacers whose heights come from the rows'
// measured heights (an estimate for rows never drawn yet).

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
