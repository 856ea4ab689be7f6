// The package panel of the project page: toolbar with search and filters,
// the bulk bar for the ticked rows, and one table row per package.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ScrollableCardTable } from "@/components/ScrollableCardTable";
import { SearchBox } from "@/components/SearchBox";
import { POST_PACKAGE_CHANGES } from "@/components/package-change-flow";
import { BulkBar } from "@/components/package-table/BulkBar";
import { PACKAGE_COLUMNS } from "@/components/package-table/columns";
import { PackageRows } from "@/components/package-table/PackageRows";
import { ToolbarEnd, ToolbarStart } from "@/components/package-table/PackageToolbar";
import { UnreachableNote } from "@/components/package-table/UnreachableNote";
import type { UiRepositoriesInfo } from "@/lib/bindings-types";
import { isFindKey, useDocumentEvent } from "@/lib/hooks";
import { tc } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import { isHiddenRow, type PackageRowData } from "@/lib/package-rows";
import { bulkFlagsOfRow, combineBulkFlags } from "@/lib/package-bulk";
import { prepareSearch, searchMatches } from "@/lib/package-search";
import { clickSelection, emptySelection, type PackageSelection } from "@/lib/package-selection";

export function PackageTable({
  packageRowsData,
  repositoriesInfo,
  onRefresh,
  requestChange,
}: {
  packageRowsData: PackageRowData[];
  repositoriesInfo: UiRepositoriesInfo | undefined;
  onRefresh: () => void;
  requestChange: (request: ChangeRequest) => void;
}) {
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<PackageSelection>(emptySelection);
  const [hiddenOpen, setHiddenOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);

  // The last click no longer marks a range once the rows or the search change.
  const [rangeBase, setRangeBase] = useState({ rows: packageRowsData, search });
  if (rangeBase.rows !== packageRowsData || rangeBase.search !== search) {
    setRangeBase({ rows: packageRowsData, search });
    if (selection.lastClicked !== null) setSelection({ ...selection, lastClicked: null });
  }

  useDocumentEvent(POST_PACKAGE_CHANGES, () => setSelection(emptySelection));
  useDocumentEvent("keydown", (e) => {
    if (isFindKey(e)) searchRef.current?.focus();
  });

  // The selected rows that still exist; nothing is looked up while nothing is selected.
  const selectedRows = useMemo(() => {
    if (selection.selected.length === 0) return [];
    const byId = new Map(packageRowsData.map((r) => [r.id, r]));
    return selection.selected.flatMap((id) => byId.get(id) ?? []);
  }, [selection.selected, packageRowsData]);
  const effective = useMemo(() => selectedRows.map((r) => r.id), [selectedRows]);
  const mode = useMemo(() => combineBulkFlags(selectedRows.map(bulkFlagsOfRow)), [selectedRows]);
  const visibleRows = useMemo(() => packageRowsData.filter((r) => !isHiddenRow(r)), [packageRowsData]);
  const hiddenRows = useMemo(() => packageRowsData.filter(isHiddenRow), [packageRowsData]);
  // Rows the search leaves out are not drawn at all: only the rows in view are.
  const shownRows = useMemo(() => searchMatches(visibleRows, search), [visibleRows, search]);
  // The first keystroke finds the rows' search texts, and the row texts they
  // are made of, made in a task of their own just after the rows are painted.
  useEffect(() => {
    if (typeof requestAnimationFrame !== "function") return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        prepareSearch(visibleRows);
        prepareSearch(hiddenRows);
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [visibleRows, hiddenRows]);
  const shownHiddenRows = useMemo(() => searchMatches(hiddenRows, search), [hiddenRows, search]);
  const displayOrder = useMemo(
    () => (hiddenOpen ? [...shownRows, ...shownHiddenRows] : shownRows),
    [shownRows, shownHiddenRows, hiddenOpen],
  );

  // One handler for the table's life, so that a keystroke redraws no row for it.
  const latest = useRef({ selection, packageRowsData, displayOrder });
  latest.current = { selection, packageRowsData, displayOrder };
  const onClickRow = useCallback((id: string, shift: boolean) => {
    const { selection, packageRowsData, displayOrder } = latest.current;
    setSelection(clickSelection(selection, packageRowsData, displayOrder, id, shift));
  }, []);
  const toggleHidden = useCallback(() => setHiddenOpen((open) => !open), []);
  const effectiveSet = useMemo(() => new Set(effective), [effective]);
  // The header row, the rows shown and the hidden group's row and open rows.
  const rowCount = 1 + shownRows.length + (hiddenRows.length > 0 ? 1 + (hiddenOpen ? shownHiddenRows.length : 0) : 0);

  const viewportRef = useRef<HTMLDivElement>(null);

  return (
    <div className="flex flex-col gap-2 min-h-0 grow">
      <div className="flex flex-row flex-wrap items-center gap-2">
        <ToolbarStart onRefresh={onRefresh} />
        {/* Of a width of its own, which the buttons that come and go after it
            (Upgrade All) leave as it is: the room they do not take lies
            between it and them, and where there is too little, they go onto
            a line of their own. */}
        <SearchBox className="w-40 xl:w-80 max-w-full shrink-0" value={search} onChange={setSearch} ref={searchRef} />
        <ToolbarEnd packageRowsData={packageRowsData} repositoriesInfo={repositoriesInfo} requestChange={requestChange} />
      </div>

      <UnreachableNote repositoriesInfo={repositoriesInfo} />

      <BulkBar
        packageRowsData={packageRowsData}
        selected={effective}
        mode={mode}
        requestChange={requestChange}
        onClear={() => setSelection(emptySelection)}
      />

      {/* The viewport takes its size from the page, never from its rows: contained, a keystroke's
          change of the search box or of the rows lays out only its own side, not the whole page. */}
      <ScrollableCardTable
        className="grow min-h-0"
        viewportRef={viewportRef}
        style={{ contain: "strict" }}
        layout="fixed"
        keepBarGutter
        tableProps={{ "aria-rowcount": rowCount, className: "min-w-[46rem]" }}
      >
        {/* Fixed widths: the columns hold them whatever rows are drawn, and the
            package column takes the rest, its long names wrapped or cut. */}
        <colgroup>
          {PACKAGE_COLUMNS.map((column) => (
            <col key={column.key} className={column.width} />
          ))}
        </colgroup>
        <thead className="sticky top-0 z-10 bg-card">
          <tr aria-rowindex={1}>
            {PACKAGE_COLUMNS.map((column) =>
              column.heading === null ? (
                <th key={column.key} />
              ) : (
                <th key={column.key} className="px-2 py-1">
                  {tc(column.heading)}
                </th>
              ),
            )}
          </tr>
        </thead>
        <PackageRows
          viewportRef={viewportRef}
          rows={shownRows}
          hiddenRows={hiddenRows.length > 0 ? shownHiddenRows : null}
          hiddenOpen={hiddenOpen}
          toggleHidden={toggleHidden}
          selected={effectiveSet}
          mode={mode}
          onClickRow={onClickRow}
          requestChange={requestChange}
        />
      </ScrollableCardTable>
    </div>
  );
}
