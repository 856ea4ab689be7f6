// Which bulk actions a selection of package rows can take: each row's flags, and what all of them allow.

import type { LatestInfo, PackageRowData } from "@/lib/package-rows";

export interface RowBulkFlags {
  canInstallOrUpgrade: boolean;
  canReinstallOrRemove: boolean;
  canInstallOrUpgradeStable: boolean;
  latestIsStable: boolean;
}

export interface BulkUpdateMode {
  canInstallOrUpgrade: boolean;
  canReinstallOrRemove: boolean;
  canInstallOrUpgradeStable: boolean;
  hasPackages: boolean;
}

export function bulkFlagsOfRow(row: PackageRowData): RowBulkFlags {
  const installed = row.installed != null;
  const usable = (info: LatestInfo) => (installed ? info.status === "upgradable" : info.status !== "none");
  return {
    canInstallOrUpgrade: usable(row.latest),
    canReinstallOrRemove: installed,
    canInstallOrUpgradeStable: usable(row.stableLatest),
    latestIsStable: row.latest.status !== "none" && row.latest.pkg.version.pre === "",
  };
}

export function combineBulkFlags(flags: RowBulkFlags[]): BulkUpdateMode {
  return {
    canInstallOrUpgrade: flags.every((f) => f.canInstallOrUpgrade),
    canReinstallOrRemove: flags.every((f) => f.canReinstallOrRemove),
    // Stable differs from latest only when some latest is a prerelease.
    canInstallOrUpgradeStable: flags.every((f) => f.canInstallOrUpgradeStable) && !flags.every((f) => f.latestIsStable),
    hasPackages: flags.length > 0,
  };
}

export function isBulkUpdateAvailable(mode: BulkUpdateMode, flags: RowBulkFlags): boolean {
  return (
    (mode.canInstallOrUpgrade && flags.canInstallOrUpgrade) ||
    (mode.canReinstallOrRemove && flags.canReinstallOrRemove) ||
    (mode.canInstallOrUpgradeStable && flags.canInstallOrUpgradeStable)
  );
}
