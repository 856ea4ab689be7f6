// The rows of the package table, built in the page from the package
// collection, the project's details and the repository settings. Pure: it
// reads its inputs and nothing else, so the page can memoise it.

import type {
  UiBasePackageInfo,
  UiPackage,
  UiProjectDetails,
  UiUserRepository,
  UiVersion,
} from "@/lib/bindings-types";
import { compareMajorMinor, compareVersion, toVersionString } from "@/lib/version";

export const OFFICIAL_REPOSITORY = "com.ziruro.repos.official";
export const CURATED_REPOSITORY = "com.ziruro.repos.curated";
export const AVATARS_SDK = "com.ziruro.avatars";
export const WORLDS_SDK = "com.ziruro.worlds";
export const BASE_SDK = "com.ziruro.base";
export const SDK_PACKAGES: readonly string[] = [AVATARS_SDK, WORLDS_SDK, BASE_SDK];
export const RESOLVER_PACKAGE = "com.ziruro.core.vpm-resolver";
// The source name of local user packages; not translated.
export const USER_SOURCE = "User";

export type LatestInfo =
  | { status: "none" }
  | { status: "contains" | "upgradable"; pkg: UiPackage; hasUnityIncompatibleLatest: boolean };

export interface PackageLink {
  url: string;
  // The version the link came from; null when it came from the installed package.
  source: UiVersion | null;
}

export interface PackageRowData {
  id: string;
  displayName: string;
  description: string;
  keywords: string[];
  infoSource: UiVersion;
  unityCompatible: Map<string, UiPackage>;
  unityIncompatible: Map<string, UiPackage>;
  sources: Set<string>;
  visibleSources: Set<string>;
  installed: { version: UiVersion; yanked: boolean } | null;
  latest: LatestInfo;
  stableLatest: LatestInfo;
  changelogUrl: PackageLink | null;
  documentationUrl: PackageLink | null;
}

export function isUnityCompatiblePackage(pkg: UiBasePackageInfo, projectUnity: [number, number]): boolean {
  if (pkg.unity == null) return true;
  const { name, version } = pkg;
  const isSdk = SDK_PACKAGES.includes(name);
  // Old SDKs and resolvers declare no exact Unity but only work on 2019.
  if (isSdk && version.major === 3 && version.minor <= 4) return projectUnity[0] === 2019;
  if (name === RESOLVER_PACKAGE && version.major === 0 && version.minor === 1 && version.patch <= 26) {
    return projectUnity[0] === 2019;
  }
  if (isSdk || name === RESOLVER_PACKAGE) return compareMajorMinor(projectUnity, pkg.unity) === 0;
  return compareMajorMinor(pkg.unity, projectUnity) <= 0;
}

function newRow(pkg: UiBasePackageInfo): PackageRowData {
  return {
    id: pkg.name,
    displayName: pkg.display_name ?? pkg.name,
    description: pkg.description ?? "",
    keywords: pkg.keywords,
    infoSource: pkg.version,
    unityCompatible: new Map(),
    unityIncompatible: new Map(),
    sources: new Set(),
    visibleSources: new Set(),
    installed: null,
    latest: { status: "none" },
    stableLatest: { status: "none" },
    changelogUrl: null,
    documentationUrl: null,
  };
}

// The installed package's own link wins; otherwise the highest version's.
function offerLink(current: PackageLink | null, url: string | null, source: UiVersion | null): PackageLink | null {
  if (url == null) return current;
  if (current == null || source == null) return { url, source };
  if (current.source == null) return current;
  return compareVersion(source, current.source) > 0 ? { url, source } : current;
}

function sortedByVersion(map: Map<string, UiPackage>): Map<string, UiPackage> {
  // Array sort is stable: versions differing only in build metadata keep their order.
  return new Map([...map].sort((a, b) => compareVersion(b[1].version, a[1].version)));
}

function firstOf(map: Map<string, UiPackage>, stableOnly: boolean): UiPackage | undefined {
  for (const pkg of map.values()) if (!stableOnly || pkg.version.pre === "") return pkg;
  return undefined;
}

function latestOf(row: PackageRowData, stableOnly: boolean): LatestInfo {
  const pkg = firstOf(row.unityCompatible, stableOnly);
  if (!pkg) return { status: "none" };
  const incompatible = firstOf(row.unityIncompatible, stableOnly);
  return {
    status: "contains",
    pkg,
    hasUnityIncompatibleLatest: incompatible !== undefined && compareVersion(incompatible.version, pkg.version) > 0,
  };
}

function upgradeFrom(latest: LatestInfo, installed: UiVersion): LatestInfo {
  if (latest.status === "none" || compareVersion(installed, latest.pkg.version) >= 0) return latest;
  return { ...latest, status: "upgradable" };
}

export function buildPackageRows(
  packages: UiPackage[],
  details: UiProjectDetails | null | undefined,
  hiddenRepositories: string[],
  hideLocalUserPackages: boolean,
  userRepositories: UiUserRepository[],
  showPrereleasePackages: boolean,
): PackageRowData[] {
  const hidden = new Set(hiddenRepositories);
  const yanked = new Set<string>();
  const yankedKey = (name: string, version: UiVersion) => `${name}\u0000${toVersionString(version)}`;
  const userBucket: UiPackage[] = [];
  const hiddenUserBucket: UiPackage[] = [];
  const visibleBuckets = new Map<string, UiPackage[]>();
  const hiddenBuckets = new Map<string, UiPackage[]>();

  for (const pkg of packages) {
    // A yanked version is noted before prereleases are dropped: an installed
    // yanked prerelease must still be marked yanked when prereleases are hidden.
    if (pkg.is_yanked) {
      yanked.add(yankedKey(pkg.name, pkg.version));
      continue;
    }
    if (!showPrereleasePackages && pkg.version.pre !== "") continue;
    if (pkg.source === "LocalUser") {
      (hideLocalUserPackages ? hiddenUserBucket : userBucket).push(pkg);
    } else {
      const id = pkg.source.Remote.id;
      const buckets = hidden.has(id) ? hiddenBuckets : visibleBuckets;
      let bucket = buckets.get(id);
      if (!bucket) buckets.set(id, (bucket = []));
      bucket.push(pkg);
    }
  }

  const rows = new Map<string, PackageRowData>();
  const rowOf = (pkg: UiBasePackageInfo): PackageRowData => {
    let row = rows.get(pkg.name);
    if (!row) rows.set(pkg.name, (row = newRow(pkg)));
    return row;
  };
  const projectUnity = details?.unity;

  const register = (pkg: UiPackage, sourceName: string) => {
    const row = rowOf(pkg);
    row.changelogUrl = offerLink(row.changelogUrl, pkg.changelog_url, pkg.version);
    row.documentationUrl = offerLink(row.documentationUrl, pkg.documentation_url, pkg.version);
    if (compareVersion(pkg.version, row.infoSource) > 0) {
      row.infoSource = pkg.version;
      row.displayName = pkg.display_name ?? pkg.name;
      if (pkg.description) row.description = pkg.description;
      row.keywords = pkg.keywords;
    }
    const fits = projectUnity === undefined || isUnityCompatiblePackage(pkg, projectUnity);
    (fits ? row.unityCompatible : row.unityIncompatible).set(toVersionString(pkg.version), pkg);
    row.sources.add(sourceName);
    row.visibleSources.add(sourceName);
  };
  const remoteName = (pkg: UiPackage) => (pkg.source === "LocalUser" ? USER_SOURCE : pkg.source.Remote.display_name);
  const registerBucket = (id: string) => {
    const bucket = visibleBuckets.get(id);
    if (!bucket) return;
    for (const pkg of bucket) register(pkg, remoteName(pkg));
    visibleBuckets.delete(id);
  };

  registerBucket(OFFICIAL_REPOSITORY);
  registerBucket(CURATED_REPOSITORY);
  for (const pkg of userBucket) register(pkg, USER_SOURCE);
  for (const pkg of hiddenUserBucket) rowOf(pkg).sources.add(USER_SOURCE);
  for (const repository of userRepositories) registerBucket(repository.id);
  for (const id of [...visibleBuckets.keys()]) registerBucket(id);
  for (const bucket of hiddenBuckets.values()) for (const pkg of bucket) rowOf(pkg).sources.add(remoteName(pkg));

  for (const row of rows.values()) {
    row.unityCompatible = sortedByVersion(row.unityCompatible);
    row.unityIncompatible = sortedByVersion(row.unityIncompatible);
    row.latest = latestOf(row, false);
    row.stableLatest = latestOf(row, true);
  }

  if (details) {
    for (const [name, pkg] of details.installed_packages) {
      const row = rowOf(pkg);
      row.changelogUrl = offerLink(row.changelogUrl, pkg.changelog_url, null);
      row.documentationUrl = offerLink(row.documentationUrl, pkg.documentation_url, null);
      row.displayName = pkg.display_name ?? pkg.name;
      row.keywords = [...pkg.keywords, ...row.keywords];
      row.installed = { version: pkg.version, yanked: pkg.is_yanked || yanked.has(yankedKey(name, pkg.version)) };
      row.latest = upgradeFrom(row.latest, pkg.version);
      row.stableLatest = upgradeFrom(row.stableLatest, pkg.version);
    }
    removeOtherSdk(rows);
    for (const [, pkg] of details.installed_packages) {
      for (const legacy of pkg.legacy_packages) {
        if (rows.get(legacy)?.installed == null) rows.delete(legacy);
      }
    }
  }

  const result = [...rows.values()];
  return [...result.filter((r) => r.installed), ...result.filter((r) => !r.installed)];
}

// A project holds the avatars SDK or the worlds SDK, never both: with one
// installed, the other and whatever needs it leave the table.
function removeOtherSdk(rows: Map<string, PackageRowData>) {
  const avatars = rows.get(AVATARS_SDK)?.installed != null;
  const worlds = rows.get(WORLDS_SDK)?.installed != null;
  if (avatars === worlds) return;
  const dependents = new Map<string, string[]>();
  for (const row of rows.values()) {
    if (row.latest.status === "none") continue;
    for (const dependency of row.latest.pkg.vpm_dependencies) {
      let list = dependents.get(dependency);
      if (!list) dependents.set(dependency, (list = []));
      list.push(row.id);
    }
  }
  const work = [avatars ? WORLDS_SDK : AVATARS_SDK];
  while (work.length) {
    const name = work.pop()!;
    const row = rows.get(name);
    if (!row || row.installed) continue;
    rows.delete(name);
    work.push(...(dependents.get(name) ?? []));
  }
}

export function isHiddenRow(row: PackageRowData): boolean {
  return row.visibleSources.size === 0 && !row.installed;
}

export function hiddenSourcesOf(row: PackageRowData): string[] {
  return [...row.sources].filter((s) => !row.visibleSources.has(s));
}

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

// The lower-cased texts a search looks in, made once per row and joined by
// line breaks, which a search box's one line cannot hold: a keystroke then
// makes one comparison per row.
const searchTexts = new WeakMap<PackageRowData, string>();

export function matchesSearch(row: PackageRowData, search: string): boolean {
  if (search === "") return true;
  const needle = search.toLowerCase();
  if (needle.includes("\n")) {
    return [row.displayName, row.id, ...row.keywords].some((text) => text.toLowerCase().includes(needle));
  }
  let texts = searchTexts.get(row);
  if (texts === undefined) {
    texts = [row.displayName, row.id, ...row.keywords].join("\n").toLowerCase();
    searchTexts.set(row, texts);
  }
  return texts.includes(needle);
}

// The checkbox selection of the package table, as a reducer so the shift
// range rule can be tested without drawing the table.
export interface PackageSelection {
  selected: string[];
  lastClicked: string | null;
}

export const emptySelection: PackageSelection = { selected: [], lastClicked: null };

export function clickSelection(
  state: PackageSelection,
  rows: PackageRowData[],
  displayOrder: PackageRowData[],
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
