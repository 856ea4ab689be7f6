// The actions on the ticked rows of the package table.

import { ButtonDisabledIfLoading } from "@/components/page-context";
import { guarded, installsOf } from "@/components/package-table/change-requests";
import { tc } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import type { PackageRowData } from "@/lib/package-rows";
import type { BulkUpdateMode } from "@/lib/package-bulk";

export function BulkBar({
  packageRowsData,
  selected,
  mode,
  requestChange,
  onClear,
}: {
  packageRowsData: PackageRowData[];
  // The ticked rows that still exist, by id.
  selected: string[];
  mode: BulkUpdateMode;
  requestChange: (request: ChangeRequest) => void;
  onClear: () => void;
}) {
  return (
    // Between the toolbar and the table, in a place of its own that is kept
    // while nothing is ticked: coming and going, the bar moves neither the
    // table nor its rows. Its buttons stay on one line, scrolled sideways
    // where the window is too narrow for them.
    <div className="shrink-0 h-11 compact:h-9 flex" data-focus-place="bulk">
      {selected.length > 0 && (
        <div
          className="grow min-w-0 flex flex-row flex-nowrap items-center gap-2 px-2 rounded-xl bg-secondary overflow-x-auto [scrollbar-width:thin] *:shrink-0"
          data-testid="bulk-bar"
        >
          {mode.canInstallOrUpgrade && (
            <ButtonDisabledIfLoading
              size="sm"
              onClick={guarded(requestChange, () => ({ type: "bulkInstalled", ...installsOf(packageRowsData, selected, "latest") }))}
            >
              {tc("projects:manage:button:install selected latest")}
            </ButtonDisabledIfLoading>
          )}
          {mode.canInstallOrUpgradeStable && (
            <ButtonDisabledIfLoading
              size="sm"
              onClick={guarded(requestChange, () => ({ type: "bulkInstalled", ...installsOf(packageRowsData, selected, "stableLatest") }))}
            >
              {tc("projects:manage:button:install selected stable latest")}
            </ButtonDisabledIfLoading>
          )}
          {mode.canReinstallOrRemove && (
            <>
              <ButtonDisabledIfLoading size="sm" onClick={() => requestChange({ type: "bulkReinstalled", packageIds: selected })}>
                {tc("projects:manage:button:reinstall selected")}
              </ButtonDisabledIfLoading>
              <ButtonDisabledIfLoading
                size="sm"
                variant="destructive"
                onClick={() => requestChange({ type: "bulkRemoved", packageIds: selected })}
              >
                {tc("projects:manage:button:uninstall selected")}
              </ButtonDisabledIfLoading>
            </>
          )}
          <ButtonDisabledIfLoading size="sm" variant="warning" onClick={onClear}>
            {tc("projects:manage:button:clear selection")}
            {" ("}
            {tc("projects:manage:n packages selected", { count: selected.length })}
            {")"}
          </ButtonDisabledIfLoading>
        </div>
      )}
    </div>
  );
}
