// The checkbox selection of the package table, as a reducer so the shift
// range rule can be tested without drawing the table.

import { bulkFlagsOfRow, combineBulkFlags, isBulkUpdateAvailable } from "@/lib/package-bulk";
import type { PackageRowData } from "@/lib/package-rows";

export interface PackageSelection {
  selected: string[];
  lastClicked: string | null;
}

export const emptySelection: PackageSelection = { selected: [], lastClicked: null };

export function clickSelection(
  state: PackageSelection,
  rows: readonly PackageRowData[],
  displayOrder: readonly PackageRowData[],
  clicked: string,
  shift: boolean,
): PackageSelection {
  const previous = state.selected;
  const selecting = !previous.includes(clicked);
  if (shift && state.lastClicked != null) {
    const from = displayOrder.findIndex((r) => r.id === state.lastClicked);
    const to = displayOrder.findIndex((r) => r.id === clicked);
    if (from >= 0 && to >= 0) {
      const byId = new Map(rows.map((r) => [r.id, r]));
      const mode = combineBulkFlags(
        previous.flatMap((id) => {
          const row = byId.get(id);
          return row ? [bulkFlagsOfRow(row)] : [];
        }),
      );
      const range = displayOrder
        .slice(Math.min(from, to), Math.max(from, to) + 1)
        .filter((r) => isBulkUpdateAvailable(mode, bulkFlagsOfRow(r)))
        .map((r) => r.id);
      let selected: string[];
      if (selecting) {
        selected = [...previous];
        for (const id of range) if (!selected.includes(id)) selected.push(id);
      } else {
        const removed = new Set(range);
        selected = previous.filter((id) => !removed.has(id));
      }
      return { selected, lastClicked: clicked };
    }
  }
  const selected = selecting ? [...previous, clicked] : previous.filter((id) => id !== clicked);
  return { selected, lastClicked: clicked };
}
