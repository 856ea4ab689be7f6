// The package table's body: of the rows in display order (and the hidden
// group's row and rows), only those in view are drawn.

import { memo, useLayoutEffect, useMemo, useRef, type ReactNode, type RefObject } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { SpacerRow } from "@/components/ScrollableCardTable";
import { PackageCells, type PackageCellsProps } from "@/components/package-table/cells";
import { PACKAGE_COLUMNS } from "@/components/package-table/columns";
import { setPlaceRevealer } from "@/lib/focus-origin";
import { tc } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import { type PackageRowData } from "@/lib/package-rows";
import { bulkFlagsOfRow, isBulkUpdateAvailable, type BulkUpdateMode } from "@/lib/package-bulk";
import { useVirtualRows } from "@/lib/virtual-rows";

// Rows kept drawn beyond each edge of the viewport, so a short scroll shows
// rows at once while the window catches up.
const OVERSCAN = 3;
// A row's height until one has been measured.
const ESTIMATED_ROW_HEIGHT = 48;
const GROUP_KEY = "\u0000hidden group";
// What the hidden group's own row is measured under.
const GROUP_ROW = {};

// The table body: of the rows in display order (and the hidden group's row and
// rows), only those in view are drawn, between two spacers that stand for the rest.
export const PackageRows = memo(function PackageRows({
  viewportRef,
  rows,
  hiddenRows,
  hiddenOpen,
  toggleHidden,
  selected,
  mode,
  onClickRow,
  requestChange,
}: {
  viewportRef: RefObject<HTMLDivElement | null>;
  rows: readonly PackageRowData[];
  // Null when there is no hidden row at all; else the hidden rows the search matches.
  hiddenRows: readonly PackageRowData[] | null;
  hiddenOpen: boolean;
  toggleHidden: () => void;
  selected: ReadonlySet<string>;
  mode: BulkUpdateMode;
  onClickRow: (id: string, shift: boolean) => void;
  requestChange: (request: ChangeRequest) => void;
}) {
  // null stands for the hidden group's own row.
  const items: readonly (PackageRowData | null)[] = useMemo(
    () => (hiddenRows ? [...rows, null, ...(hiddenOpen ? hiddenRows : [])] : rows),
    [rows, hiddenRows, hiddenOpen],
  );
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const window_ = useVirtualRows(viewportRef, bodyRef, items, {
    overscan: OVERSCAN,
    estimate: ESTIMATED_ROW_HEIGHT,
    keyOf: (item) => item ?? GROUP_ROW,
  });
  // The focus going back to a package's row, which its change has moved out
  // of view, has it drawn.
  const shown = useRef({ items, window_ });
  shown.current = { items, window_ };
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    setPlaceRevealer(body, (id) => {
      const { items, window_ } = shown.current;
      const index = items.findIndex((item) => item?.id === id);
      if (index < 0 || (index >= window_.start && index < window_.end)) return false;
      window_.scrollToRow(index);
      return true;
    });
    return () => setPlaceRevealer(body, null);
  }, []);

  const drawnRows: ReactNode[] = [];
  for (let i = window_.start; i < window_.end; i++) {
    const item = items[i];
    if (item === null) {
      drawnRows.push(
        <HiddenGroupRow key={GROUP_KEY} index={i} open={hiddenOpen} count={hiddenRows?.length ?? 0} onToggle={toggleHidden} />,
      );
    } else {
      drawnRows.push(
        <PackageRow
          key={window_.keyAt(i)}
          index={i}
          row={item}
          ticked={selected.has(item.id)}
          available={isBulkUpdateAvailable(mode, bulkFlagsOfRow(item))}
          onClickRow={onClickRow}
          requestChange={requestChange}
        />,
      );
    }
  }
  return (
    <tbody ref={bodyRef} data-focus-place="packages">
      <SpacerRow height={window_.before} columns={PACKAGE_COLUMNS.length} />
      {drawnRows}
      <SpacerRow height={window_.after} columns={PACKAGE_COLUMNS.length} />
    </tbody>
  );
});

const HiddenGroupRow = memo(function HiddenGroupRow({
  index,
  open,
  count,
  onToggle,
}: {
  index: number;
  open: boolean;
  count: number;
  onToggle: () => void;
}) {
  return (
    <tr className="cursor-pointer [overflow-anchor:none]" onClick={onToggle} data-testid="hidden-group" aria-rowindex={index + 2}>
      <td colSpan={PACKAGE_COLUMNS.length} className="px-2 py-1">
        <span className="flex items-center gap-1">
          {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
          {tc("projects:manage:hidden packages")}
          {" ("}
          {count}
          {")"}
        </span>
      </td>
    </tr>
  );
});

// The row element carries the row's place in the table, which a search
// changes; the cells are redrawn only when their own inputs change.
const PackageRow = memo(function PackageRow({ index, ...cells }: { index: number } & PackageCellsProps) {
  // Handed to another package, the row lets go of the focus, which belonged to
  // the package that left.
  const element = useRef<HTMLTableRowElement>(null);
  const shown = useRef(cells.row.id);
  useLayoutEffect(() => {
    if (shown.current === cells.row.id) return;
    shown.current = cells.row.id;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && element.current?.contains(focused)) focused.blur();
  }, [cells.row.id]);
  return (
    <tr
      ref={element}
      className="odd:bg-secondary/30 [overflow-anchor:none]"
      data-package-id={cells.row.id}
      data-focus-place={cells.row.id}
      aria-rowindex={index + 2}
    >
      <PackageCells {...cells} />
    </tr>
  );
});
