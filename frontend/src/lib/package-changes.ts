// Package changes of a project: what the page asks the program for, and how
// the answer is listed for the user to confirm.

import { commands } from "@/lib/bindings";
import type { CommandError, UiBasePackageInfo, UiPackage, UiPendingProjectChanges, UiVersion } from "@/lib/bindings-types";
import { packageDisplayName, SDK_PACKAGES } from "@/lib/package-rows";
import { compareVersion, toVersionString } from "@/lib/version";

export type ChangeRequest =
  | { type: "install"; pkg: UiPackage; hasUnityIncompatibleLatest?: boolean }
  | { type: "upgradeAll"; packages: UiPackage[]; hasUnityIncompatibleLatest: boolean }
  | { type: "resolve" }
  | { type: "reinstallAll" }
  | { type: "remove"; packageId: string; displayName: string }
  | { type: "bulkInstalled"; packages: UiPackage[]; hasUnityIncompatibleLatest: boolean }
  | { type: "bulkReinstalled"; packageIds: string[] }
  | { type: "bulkRemoved"; packageIds: string[] };

export function sendChangeRequest(projectPath: string, request: ChangeRequest): Promise<UiPendingProjectChanges> {
  const installs = (packages: UiPackage[]) => packages.map((p): [string, string] => [p.name, toVersionString(p.version)]);
  switch (request.type) {
    case "install":
      return commands.projectInstallPackages({ projectPath, installs: installs([request.pkg]) });
    case "upgradeAll":
    case "bulkInstalled":
      return commands.projectInstallPackages({ projectPath, installs: installs(request.packages) });
    case "resolve":
    case "reinstallAll":
      return commands.projectResolve({ projectPath });
    case "remove":
      return commands.projectRemovePackages({ projectPath, names: [request.packageId] });
    case "bulkRemoved":
      return commands.projectRemovePackages({ projectPath, names: request.packageIds });
    case "bulkReinstalled":
      return commands.projectReinstallPackages({ projectPath, packageIds: request.packageIds });
  }
}

export const ChangeKind = {
  Install: 0,
  BreakingUpgrade: 1,
  Upgrade: 2,
  Downgrade: 3,
  RemoveRequested: 4,
  RemoveUnused: 5,
  RemoveLegacy: 6,
  Reinstall: 7,
} as const;
export type ChangeKind = (typeof ChangeKind)[keyof typeof ChangeKind];

export interface PackageChangeRow {
  packageId: string;
  displayName: string;
  type: ChangeKind;
  version?: UiVersion;
  previousVersion?: UiVersion;
  changelogUrl?: string | null;
}

function significant(v: UiVersion): number {
  return v.major !== 0 ? v.major : v.minor !== 0 ? v.minor : v.patch;
}

export function isBreakingUpgrade(name: string, installed: UiVersion, next: UiVersion): boolean {
  if (significant(installed) !== significant(next)) return true;
  return SDK_PACKAGES.includes(name) && installed.minor !== next.minor;
}

const REMOVE_KINDS = { Requested: ChangeKind.RemoveRequested, Unused: ChangeKind.RemoveUnused, Legacy: ChangeKind.RemoveLegacy };

// Grouped by kind in kind order, by package name (code unit order) inside a kind.
export function buildChangeRows(
  changes: UiPendingProjectChanges,
  installed: [string, UiBasePackageInfo][] | undefined,
): PackageChangeRow[][] {
  const installedByName = new Map(installed ?? []);
  const rows: PackageChangeRow[] = changes.package_changes.map(([name, change]) => {
    if ("InstallNew" in change) {
      const pkg = change.InstallNew;
      const displayName = packageDisplayName(pkg);
      const current = installedByName.get(name);
      const base = { packageId: name, displayName, version: pkg.version, changelogUrl: pkg.changelog_url };
      if (!current) return { ...base, type: ChangeKind.Install };
      const order = compareVersion(current.version, pkg.version);
      const type =
        order > 0
          ? ChangeKind.Downgrade
          : order === 0
            ? ChangeKind.Reinstall
            : isBreakingUpgrade(name, current.version, pkg.version)
              ? ChangeKind.BreakingUpgrade
              : ChangeKind.Upgrade;
      return { ...base, type, previousVersion: current.version };
    }
    return {
      packageId: name,
      displayName: packageDisplayName({ name, display_name: installedByName.get(name)?.display_name }),
      type: REMOVE_KINDS[change.Remove],
    };
  });
  rows.sort((a, b) => (a.packageId < b.packageId ? -1 : a.packageId > b.packageId ? 1 : 0));
  const groups = new Map<ChangeKind, PackageChangeRow[]>();
  for (const row of rows) {
    let group = groups.get(row.type);
    if (!group) groups.set(row.type, (group = []));
    group.push(row);
  }
  return [...groups.entries()].sort((a, b) => a[0] - b[0]).map(([, group]) => group);
}

// The name shown for a package in the conflict lines. A conflict with the
// project's own requirement names the project by the empty name: it is shown
// by the project's name.
export function conflictDisplayName(
  name: string,
  changes: UiPendingProjectChanges,
  installed: [string, UiBasePackageInfo][] | undefined,
  projectName: string,
): string {
  if (name === "") return projectName;
  const change = changes.package_changes.find(([n]) => n === name)?.[1];
  if (change && "InstallNew" in change) return packageDisplayName(change.InstallNew);
  return packageDisplayName({ name, display_name: installed?.find(([n]) => n === name)?.[1].display_name });
}

// Apply is held back for a moment when the changes may break something.
export function needsCarefulApply(changes: UiPendingProjectChanges, groups: PackageChangeRow[][]): boolean {
  return changes.conflicts.length > 0 || groups.some((g) => g[0]?.type === ChangeKind.BreakingUpgrade);
}

export function changelogLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

export type MissingDependenciesError = Extract<CommandError, { type: "Handleable" }>;

export function isMissingDependenciesError(value: unknown): value is MissingDependenciesError {
  if (typeof value !== "object" || value === null) return false;
  const e = value as Record<string, unknown>;
  if (e.type !== "Handleable" || typeof e.message !== "string") return false;
  const body = e.body as Record<string, unknown> | null | undefined;
  return typeof body === "object" && body !== null && body.type === "MissingDependencies";
}
