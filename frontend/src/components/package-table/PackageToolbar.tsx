// The package table's toolbar on either side of its search box: the title and
// the refresh button before it; the upgrades, the menu and the filters after.
// Neither changes from keystroke to keystroke: kept, not drawn again.

import { memo, useMemo } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { usePageLoading } from "@/components/page-context";
import { ELLIPSIS } from "@/components/package-table/cells";
import { guarded, installedRowsOf, upgradeAllOf } from "@/components/package-table/change-requests";
import { PackageFilters } from "@/components/package-table/PackageFilters";
import { usePackageUpdateInProgress } from "@/lib/backend-events";
import type { UiRepositoriesInfo } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { tc, useText } from "@/lib/i18n";
import type { ChangeRequest } from "@/lib/package-changes";
import type { PackageRowData } from "@/lib/package-rows";

export const ToolbarStart = memo(function ToolbarStart({ onRefresh }: { onRefresh: () => void }) {
  const isLoading = usePageLoading();
  const updating = usePackageUpdateInProgress();
  const refreshLabel = useText("projects:manage:tooltip:refresh packages");
  return (
    <>
      <p className="font-bold px-2">{tc("projects:manage:manage packages")}</p>
      <Tooltip content={refreshLabel}>
        <Button variant="ghost" size="icon" disabled={isLoading || updating} onClick={onRefresh} aria-label={refreshLabel}>
          <RefreshCw className={cn("size-5", (isLoading || updating) && "animate-spin")} />
        </Button>
      </Tooltip>
    </>
  );
});

export const ToolbarEnd = memo(function ToolbarEnd({
  packageRowsData,
  repositoriesInfo,
  requestChange,
}: {
  packageRowsData: PackageRowData[];
  repositoriesInfo: UiRepositoriesInfo | undefined;
  requestChange: (request: ChangeRequest) => void;
}) {
  const isLoading = usePageLoading();
  const moreOptions = useText("general:button:more options");
  const { showUpgradeAll, showUpgradeAllStable } = useMemo(() => {
    const installed = installedRowsOf(packageRowsData);
    const latestUpgradable = installed.filter((r) => r.latest.status === "upgradable");
    return {
      showUpgradeAll: latestUpgradable.length > 0,
      showUpgradeAllStable:
        installed.some((r) => r.stableLatest.status === "upgradable") &&
        latestUpgradable.some((r) => r.latest.status === "upgradable" && r.latest.pkg.version.pre !== ""),
    };
  }, [packageRowsData]);
  return (
    <>
      {/* The first of these keeps them to the toolbar's end. */}
      {showUpgradeAll && (
        <Button
          variant="success"
          className="ms-auto"
          disabled={isLoading}
          onClick={guarded(requestChange, () => ({ type: "upgradeAll", ...upgradeAllOf(packageRowsData, "latest") }))}
        >
          {tc("projects:manage:button:upgrade all")}
        </Button>
      )}
      {showUpgradeAllStable && (
        <Button
          variant="success"
          disabled={isLoading}
          onClick={guarded(requestChange, () => ({ type: "upgradeAll", ...upgradeAllOf(packageRowsData, "stableLatest") }))}
        >
          {tc("projects:manage:button:upgrade all stable")}
        </Button>
      )}
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon" className={cn(!showUpgradeAll && "ms-auto")} aria-label={moreOptions}>
            {ELLIPSIS}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem disabled={isLoading} onSelect={() => requestChange({ type: "reinstallAll" })}>
            {tc("projects:manage:button:reinstall all")}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <PackageFilters repositoriesInfo={repositoriesInfo} />
    </>
  );
});
