// The change requests the package table's toolbar and bulk bar build from
// its rows.

import type { UiPackage } from "@/lib/bindings-types";
import type { ChangeRequest } from "@/lib/package-changes";
import type { PackageRowData } from "@/lib/package-rows";
import { reportThrownError } from "@/lib/toast";

// Packages and flag of an install taken from several rows' latest versions.
export function installsOf(rows: PackageRowData[], ids: string[], which: "latest" | "stableLatest") {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const packages: UiPackage[] = [];
  let hasUnityIncompatibleLatest = false;
  for (const id of ids) {
    const row = byId.get(id);
    if (!row) throw new Error(`bad id: ${id}`);
    const info = row[which];
    if (info.status === "none") throw new Error("Package is not installable");
    packages.push(info.pkg);
    hasUnityIncompatibleLatest ||= info.hasUnityIncompatibleLatest;
  }
  return { packages, hasUnityIncompatibleLatest };
}

// Only an installed package is upgradable: the other rows' versions are not
// looked at before they are drawn or searched.
export const installedRowsOf = (rows: PackageRowData[]) => rows.filter((r) => r.installed != null);

export function upgradeAllOf(rows: PackageRowData[], which: "latest" | "stableLatest") {
  return installsOf(
    rows,
    installedRowsOf(rows)
      .filter((r) => r[which].status === "upgradable")
      .map((r) => r.id),
    which,
  );
}

// A click's handler that builds its request when clicked; a request that
// cannot be built is shown as an error.
export const guarded = (requestChange: (request: ChangeRequest) => void, build: () => ChangeRequest) => () => {
  try {
    requestChange(build());
  } catch (error) {
    reportThrownError(error);
  }
};
