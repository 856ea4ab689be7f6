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

// Shared by every row without an offered version; rows are never changed once built.
const NONE: LatestInfo = Object.freeze({ status: "none" });
const NO_VERSIONS: readonly UiPackage[] = Object.freeze([]);
const EMPTY_VERSIONS: Map<string, UiPackage> = new Map();

// A row of the table. Its versions are kept as the sorted lists they were
// built from: the maps under their texts are made the first time a row asks
// for them (a drawn row, an open version list), not for the thousands of rows
// that are never drawn.
class PackageRow implements PackageRowData {
  id: string;
  displayName: string;
  description: string;
  keywords: string[];
  infoSource: UiVersion;
  sources = new Set<string>();
  visibleSources = new Set<string>();
  installed: { version: UiVersion; yanked: boolean } | null = null;
  latest: LatestInfo = NONE;
  stableLatest: LatestInfo = NONE;
  changelogUrl: PackageLink | null = null;
  documentationUrl: PackageLink | null = null;
  // Highest first, as versionMap takes them.
  compatibleVersions: readonly UiPackage[] = NO_VERSIONS;
  incompatibleVersions: readonly UiPackage[] = NO_VERSIONS;
  private compatibleMap: Map<string, UiPackage> | null = null;
  private incompatibleMap: Map<string, UiPackage> | null = null;

  constructor(pkg: UiBasePackageInfo) {
    this.id = pkg.name;
    this.displayName = pkg.display_name ?? pkg.name;
    this.description = pkg.description ?? "";
    this.keywords = pkg.keywords;
    this.infoSource = pkg.version;
  }

  get unityCompatible(): Map<string, UiPackage> {
    return (this.compatibleMap ??= versionMap(this.compatibleVersions));
  }

  get unityIncompatible(): Map<string, UiPackage> {
    return (this.incompatibleMap ??= versionMap(this.incompatibleVersions));
  }
}

// The installed package's own link wins; otherwise the highest version's. The
// links are the build's own objects, so a better offer overwrites one in place.
function offerLink(current: PackageLink | null, url: string | null, source: UiVersion | null): PackageLink | null {
  if (url == null) return current;
  if (current == null) return { url, source };
  if (source != null && (current.source == null || compareVersion(source, current.source) <= 0)) return current;
  current.url = url;
  current.source = source;
  return current;
}

// A row's versions highest first; of versions that compare equal (they differ
// in build metadata at most) the one offered first comes first. Sorts
// `offered` in place.
function sortVersions(offered: UiPackage[]): readonly UiPackage[] {
  const count = offered.length;
  if (count === 0) return NO_VERSIONS;
  let descending = true;
  let ascending = true;
  for (let i = 1; i < count && (descending || ascending); i++) {
    const order = compareVersion(offered[i - 1].version, offered[i].version);
    if (order < 0) descending = false;
    if (order >= 0) ascending = false;
  }
  // Most listings give a package's versions in order, one way or the other.
  return descending ? offered : ascending ? offered.reverse() : offered.sort((a, b) => compareVersion(b.version, a.version));
}

// The versions of one row under their texts, in the sorted order; a text
// offered twice keeps its first place and the package offered last.
function versionMap(sorted: readonly UiPackage[]): Map<string, UiPackage> {
  // Most packages fit the project: their rows share one empty map of versions that do not.
  if (sorted.length === 0) return EMPTY_VERSIONS;
  const map = new Map<string, UiPackage>();
  for (const pkg of sorted) map.set(toVersionString(pkg.version), pkg);
  return map;
}

// The first version of a sorted list (the first stable one with `stableOnly`)
// as its map holds it: of the packages with the same text, which compare equal
// and so stand together, the one offered last.
function firstOf(sorted: readonly UiPackage[], stableOnly: boolean): UiPackage | undefined {
  let at = 0;
  if (stableOnly) while (at < sorted.length && sorted[at].version.pre !== "") at++;
  if (at === sorted.length) return undefined;
  let found = sorted[at];
  // Nearly always a single package: its text is made only when another compares equal.
  let text: string | null = null;
  for (let next = at + 1; next < sorted.length && compareVersion(sorted[next].version, found.version) === 0; next++) {
    text ??= toVersionString(found.version);
    if (toVersionString(sorted[next].version) === text) found = sorted[next];
  }
  return found;
}

function latestOf(row: PackageRow, stableOnly: boolean): LatestInfo {
  const pkg = firstOf(row.compatibleVersions, stableOnly);
  if (!pkg) return NONE;
  const incompatible = firstOf(row.incompatibleVersions, stableOnly);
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

// A row while it is built: the versions offered to it, in the order offered,
// until they are sorted into the row's maps.
interface RowInBuilding {
  row: PackageRow;
  compatible: UiPackage[];
  incompatible: UiPackage[];
  // The source of the version offered last: a repository's versions come together.
  lastSource: string | null;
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

  // A listing's versions come together: the repository of the one before is
  // compared first, which costs less than looking its id up again.
  let lastId: string | null = null;
  let lastBucket: UiPackage[] = [];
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
      continue;
    }
    const id = pkg.source.Remote.id;
    if (id !== lastId) {
      const buckets = hidden.has(id) ? hiddenBuckets : visibleBuckets;
      let bucket = buckets.get(id);
      if (!bucket) buckets.set(id, (bucket = []));
      lastId = id;
      lastBucket = bucket;
    }
    lastBucket.push(pkg);
  }

  const rows = new Map<string, RowInBuilding>();
  // A package's versions come together too.
  let last: RowInBuilding | null = null;
  const rowOf = (pkg: UiBasePackageInfo): RowInBuilding => {
    if (last !== null && last.row.id === pkg.name) return last;
    let building = rows.get(pkg.name);
    if (!building) rows.set(pkg.name, (building = { row: new PackageRow(pkg), compatible: [], incompatible: [], lastSource: null }));
    return (last = building);
  };
  const projectUnity = details?.unity;

  const register = (pkg: UiPackage, sourceName: string) => {
    const building = rowOf(pkg);
    const row = building.row;
    row.changelogUrl = offerLink(row.changelogUrl, pkg.changelog_url, pkg.version);
    row.documentationUrl = offerLink(row.documentationUrl, pkg.documentation_url, pkg.version);
    if (compareVersion(pkg.version, row.infoSource) > 0) {
      row.infoSource = pkg.version;
      row.displayName = pkg.display_name ?? pkg.name;
      if (pkg.description) row.description = pkg.description;
      row.keywords = pkg.keywords;
    }
    const fits = projectUnity === undefined || isUnityCompatiblePackage(pkg, projectUnity);
    (fits ? building.compatible : building.incompatible).push(pkg);
    if (building.lastSource !== sourceName) {
      building.lastSource = sourceName;
      row.sources.add(sourceName);
      row.visibleSources.add(sourceName);
    }
  };
  // Every version carries its own copy of its repository's name: the copy of
  // the version before stands in for an equal one, so that the sets of source
  // names hash each name once, not once per package.
  let lastName = USER_SOURCE;
  const remoteName = (pkg: UiPackage) => {
    if (pkg.source === "LocalUser") return USER_SOURCE;
    const name = pkg.source.Remote.display_name;
    if (name !== lastName) lastName = name;
    return lastName;
  };
  const registerBucket = (id: string) => {
    const bucket = visibleBuckets.get(id);
    if (!bucket) return;
    for (const pkg of bucket) register(pkg, remoteName(pkg));
    visibleBuckets.delete(id);
  };

  registerBucket(OFFICIAL_REPOSITORY);
  registerBucket(CURATED_REPOSITORY);
  for (const pkg of userBucket) register(pkg, USER_SOURCE);
  for (const pkg of hiddenUserBucket) rowOf(pkg).row.sources.add(USER_SOURCE);
  for (const repository of userRepositories) registerBucket(repository.id);
  for (const id of [...visibleBuckets.keys()]) registerBucket(id);
  for (const bucket of hiddenBuckets.values()) for (const pkg of bucket) rowOf(pkg).row.sources.add(remoteName(pkg));

  const result = new Map<string, PackageRowData>();
  for (const [name, { row, compatible, incompatible }] of rows) {
    row.compatibleVersions = sortVersions(compatible);
    row.incompatibleVersions = sortVersions(incompatible);
    row.latest = latestOf(row, false);
    row.stableLatest = latestOf(row, true);
    result.set(name, row);
  }

  if (details) {
    for (const [name, pkg] of details.installed_packages) {
      let row = result.get(pkg.name);
      if (!row) result.set(pkg.name, (row = new PackageRow(pkg)));
      row.changelogUrl = offerLink(row.changelogUrl, pkg.changelog_url, null);
      row.documentationUrl = offerLink(row.documentationUrl, pkg.documentation_url, null);
      row.displayName = pkg.display_name ?? pkg.name;
      row.keywords = [...pkg.keywords, ...row.keywords];
      row.installed = { version: pkg.version, yanked: pkg.is_yanked || yanked.has(yankedKey(name, pkg.version)) };
      row.latest = upgradeFrom(row.latest, pkg.version);
      row.stableLatest = upgradeFrom(row.stableLatest, pkg.version);
    }
    removeOtherSdk(result);
    for (const [, pkg] of details.installed_packages) {
      for (const legacy of pkg.legacy_packages) {
        if (result.get(legacy)?.installed == null) result.delete(legacy);
      }
    }
  }

  const installed: PackageRowData[] = [];
  const others: PackageRowData[] = [];
  for (const row of result.values()) (row.installed ? installed : others).push(row);
  return installed.concat(others);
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

// The lower-cased texts a search looks in, joined by line breaks, which a
// search box's one line cannot hold: a keystroke then makes one comparison
// per row.
function searchTextOf(row: PackageRowData): string {
  return [row.displayName, row.id, ...row.keywords].join("\n").toLowerCase();
}

export function matchesSearch(row: PackageRowData, search: string): boolean {
  return searchMatches([row], search).length === 1;
}

// Each list's search texts, made at its first search, or before it, and kept
// as long as the list.
const searchTextLists = new WeakMap<readonly PackageRowData[], string[]>();

function searchTextsOf(rows: readonly PackageRowData[]): string[] {
  let texts = searchTextLists.get(rows);
  if (texts === undefined) {
    texts = rows.map(searchTextOf);
    searchTextLists.set(rows, texts);
  }
  return texts;
}

// Makes the search texts of a list ahead of its first search.
export function prepareSearch(rows: readonly PackageRowData[]): void {
  searchTextsOf(rows);
}

// The rows whose display name, id or a keyword holds the search text, in any
// letter case; the list itself for an empty search.
export function searchMatches(rows: readonly PackageRowData[], search: string): readonly PackageRowData[] {
  if (search === "") return rows;
  const needle = search.toLowerCase();
  if (needle.includes("\n")) {
    return rows.filter((row) => [row.displayName, row.id, ...row.keywords].some((text) => text.toLowerCase().includes(needle)));
  }
  const texts = searchTextsOf(rows);
  const matches: PackageRowData[] = [];
  for (let i = 0; i < rows.length; i++) if (texts[i].includes(needle)) matches.push(rows[i]);
  return matches;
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
