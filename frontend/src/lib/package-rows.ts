// The rows of the package table, built in the page from the package
// collection, the project's details and the repository settings. Pure: it
// reads its inputs and nothing else, so the page can memoise it.

import type { UiBasePackageInfo, UiPackage, UiProjectDetails, UiUserRepository, UiVersion } from "@/lib/bindings-types";
import { compareMajorMinor, compareVersion, toVersionString } from "@/lib/version";

export const OFFICIAL_REPOSITORY = "com.ziruro.repos.official";
export const CURATED_REPOSITORY = "com.ziruro.repos.curated";
export const AVATARS_SDK = "com.ziruro.avatars";
export const WORLDS_SDK = "com.ziruro.worlds";
export const BASE_SDK = "com.ziruro.base";
export const SDK_PACKAGES: readonly string[] = [AVATARS_SDK, WORLDS_SDK, BASE_SDK];

// The name a package is shown by. A listing may give an empty or blank display
// name, which would leave a row, a dialog line or a menu entry with nothing to
// read: the package's id stands in for it.
export function packageDisplayName(pkg: { name: string; display_name?: string | null }): string {
  const display = pkg.display_name;
  return display != null && display.trim() !== "" ? display : pkg.name;
}
export const RESOLVER_PACKAGE = "com.ziruro.core.vpm-resolver";
// The source name of local user packages; not translated.
export const USER_SOURCE = "User";

export type LatestInfo = { status: "none" } | { status: "contains" | "upgradable"; pkg: UiPackage; hasUnityIncompatibleLatest: boolean };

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

// What a row shows beyond its name, sources and installed version, in two
// parts made from the versions offered to it the first time each is read:
// its texts, which a search reads for every row, and its versions and links.
// Only the rows drawn, searched or counted are read at once; the others wait
// for the page to be idle or for a user who looks for them.
interface RowTexts {
  displayName: string;
  description: string;
  keywords: string[];
  infoSource: UiVersion;
}

interface RowVersions {
  changelogUrl: PackageLink | null;
  documentationUrl: PackageLink | null;
  // Highest first, as versionMap takes them.
  compatibleVersions: readonly UiPackage[];
  incompatibleVersions: readonly UiPackage[];
  latest: LatestInfo;
  stableLatest: LatestInfo;
}

// A row of the table. Its versions are kept as the sorted lists they were
// made from: the maps under their texts are made the first time a row asks
// for them (a drawn row, an open version list).
class PackageRow implements PackageRowData {
  readonly id: string;
  sources = new Set<string>();
  visibleSources = new Set<string>();
  installed: { version: UiVersion; yanked: boolean } | null = null;
  // The versions offered to the row, in the order offered, and the installed
  // packages it stands for, until its details are made from them.
  readonly offers: UiPackage[] = [];
  installedPackages: UiBasePackageInfo[] | null = null;
  private texts: RowTexts | null = null;
  private versions: RowVersions | null = null;
  private compatibleMap: Map<string, UiPackage> | null = null;
  private incompatibleMap: Map<string, UiPackage> | null = null;

  constructor(
    // The package that made the row: its texts until a higher version's replace them.
    private readonly first: UiBasePackageInfo,
    private readonly projectUnity: [number, number] | undefined,
  ) {
    this.id = first.name;
  }

  get displayName(): string {
    return (this.texts ??= this.makeTexts()).displayName;
  }
  get description(): string {
    return (this.texts ??= this.makeTexts()).description;
  }
  get keywords(): string[] {
    return (this.texts ??= this.makeTexts()).keywords;
  }
  get infoSource(): UiVersion {
    return (this.texts ??= this.makeTexts()).infoSource;
  }
  get changelogUrl(): PackageLink | null {
    return (this.versions ??= this.makeVersions()).changelogUrl;
  }
  get documentationUrl(): PackageLink | null {
    return (this.versions ??= this.makeVersions()).documentationUrl;
  }
  get latest(): LatestInfo {
    return (this.versions ??= this.makeVersions()).latest;
  }
  get stableLatest(): LatestInfo {
    return (this.versions ??= this.makeVersions()).stableLatest;
  }
  get unityCompatible(): Map<string, UiPackage> {
    return (this.compatibleMap ??= versionMap((this.versions ??= this.makeVersions()).compatibleVersions));
  }
  get unityIncompatible(): Map<string, UiPackage> {
    return (this.incompatibleMap ??= versionMap((this.versions ??= this.makeVersions()).incompatibleVersions));
  }

  // The highest version's texts; the installed package's own name and keywords win.
  private makeTexts(): RowTexts {
    const first = this.first;
    const t: RowTexts = {
      displayName: packageDisplayName(first),
      description: first.description ?? "",
      keywords: first.keywords,
      infoSource: first.version,
    };
    for (const pkg of this.offers) {
      if (compareVersion(pkg.version, t.infoSource) > 0) {
        t.infoSource = pkg.version;
        t.displayName = packageDisplayName(pkg);
        if (pkg.description) t.description = pkg.description;
        t.keywords = pkg.keywords;
      }
    }
    for (const pkg of this.installedPackages ?? []) {
      t.displayName = packageDisplayName(pkg);
      t.keywords = [...pkg.keywords, ...t.keywords];
    }
    return t;
  }

  private makeVersions(): RowVersions {
    const v: RowVersions = {
      changelogUrl: null,
      documentationUrl: null,
      compatibleVersions: NO_VERSIONS,
      incompatibleVersions: NO_VERSIONS,
      latest: NONE,
      stableLatest: NONE,
    };
    const compatible: UiPackage[] = [];
    const incompatible: UiPackage[] = [];
    const projectUnity = this.projectUnity;
    for (const pkg of this.offers) {
      v.changelogUrl = offerLink(v.changelogUrl, pkg.changelog_url, pkg.version);
      v.documentationUrl = offerLink(v.documentationUrl, pkg.documentation_url, pkg.version);
      const fits = projectUnity === undefined || isUnityCompatiblePackage(pkg, projectUnity);
      (fits ? compatible : incompatible).push(pkg);
    }
    v.compatibleVersions = sortVersions(compatible);
    v.incompatibleVersions = sortVersions(incompatible);
    v.latest = latestOf(v, false);
    v.stableLatest = latestOf(v, true);
    // The installed package's own links win.
    for (const pkg of this.installedPackages ?? []) {
      v.changelogUrl = offerLink(v.changelogUrl, pkg.changelog_url, null);
      v.documentationUrl = offerLink(v.documentationUrl, pkg.documentation_url, null);
      v.latest = upgradeFrom(v.latest, pkg.version);
      v.stableLatest = upgradeFrom(v.stableLatest, pkg.version);
    }
    return v;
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

function latestOf(versions: RowVersions, stableOnly: boolean): LatestInfo {
  const pkg = firstOf(versions.compatibleVersions, stableOnly);
  if (!pkg) return NONE;
  const incompatible = firstOf(versions.incompatibleVersions, stableOnly);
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

// The packages of one repository (or of the user's own), in the order
// offered, with their names and their source's name.
interface Bucket {
  packages: UiPackage[];
  names: string[];
  sources: string[];
}

const newBucket = (): Bucket => ({ packages: [], names: [], sources: [] });

function addTo(bucket: Bucket, pkg: UiPackage, name: string, source: string) {
  bucket.packages.push(pkg);
  bucket.names.push(name);
  bucket.sources.push(source);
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
  const userBucket = newBucket();
  const hiddenUserBucket = newBucket();
  const visibleBuckets = new Map<string, Bucket>();
  const hiddenBuckets = new Map<string, Bucket>();

  // One pass in the answer's order reads what the rows are grouped by, while
  // each package is at hand; the rows are then made bucket by bucket without
  // going back to the packages. Equal texts of consecutive packages are
  // shared, so that later comparisons and set lookups find the same string.
  let lastId: string | null = null;
  let lastBucket = userBucket;
  let lastName = "";
  let lastSource = USER_SOURCE;
  for (const pkg of packages) {
    // A yanked version is noted before prereleases are dropped: an installed
    // yanked prerelease must still be marked yanked when prereleases are hidden.
    if (pkg.is_yanked) {
      yanked.add(yankedKey(pkg.name, pkg.version));
      continue;
    }
    if (!showPrereleasePackages && pkg.version.pre !== "") continue;
    const name = pkg.name;
    if (name !== lastName) lastName = name;
    const source = pkg.source;
    if (source === "LocalUser") {
      addTo(hideLocalUserPackages ? hiddenUserBucket : userBucket, pkg, lastName, USER_SOURCE);
      continue;
    }
    const remote = source.Remote;
    const id = remote.id;
    if (id !== lastId) {
      const buckets = hidden.has(id) ? hiddenBuckets : visibleBuckets;
      let bucket = buckets.get(id);
      if (!bucket) buckets.set(id, (bucket = newBucket()));
      lastId = id;
      lastBucket = bucket;
    }
    const sourceName = remote.display_name;
    if (sourceName !== lastSource) lastSource = sourceName;
    addTo(lastBucket, pkg, lastName, lastSource);
  }

  const rows = new Map<string, PackageRow>();
  const projectUnity = details?.unity;
  // A package's versions come together too.
  let last: PackageRow | null = null;
  const rowOf = (name: string, pkg: UiBasePackageInfo): PackageRow => {
    if (last !== null && last.id === name) return last;
    let row = rows.get(name);
    if (!row) rows.set(name, (row = new PackageRow(pkg, projectUnity)));
    return (last = row);
  };
  // The source of the version offered last, by row: a repository's versions come together.
  let lastRow: PackageRow | null = null;
  let lastRowSource: string | null = null;
  const register = ({ packages, names, sources }: Bucket) => {
    for (let i = 0; i < packages.length; i++) {
      const row = rowOf(names[i], packages[i]);
      row.offers.push(packages[i]);
      const sourceName = sources[i];
      if (row !== lastRow || lastRowSource !== sourceName) {
        lastRow = row;
        lastRowSource = sourceName;
        row.sources.add(sourceName);
        row.visibleSources.add(sourceName);
      }
    }
  };
  // Rows of hidden repositories only name them.
  const nameSources = ({ packages, names, sources }: Bucket) => {
    for (let i = 0; i < packages.length; i++) rowOf(names[i], packages[i]).sources.add(sources[i]);
  };
  const registerBucket = (id: string) => {
    const bucket = visibleBuckets.get(id);
    if (!bucket) return;
    register(bucket);
    visibleBuckets.delete(id);
  };

  registerBucket(OFFICIAL_REPOSITORY);
  registerBucket(CURATED_REPOSITORY);
  register(userBucket);
  nameSources(hiddenUserBucket);
  for (const repository of userRepositories) registerBucket(repository.id);
  for (const id of [...visibleBuckets.keys()]) registerBucket(id);
  for (const bucket of hiddenBuckets.values()) nameSources(bucket);

  if (details) {
    for (const [name, pkg] of details.installed_packages) {
      const row = rowOf(pkg.name, pkg);
      (row.installedPackages ??= []).push(pkg);
      row.installed = { version: pkg.version, yanked: pkg.is_yanked || yanked.has(yankedKey(name, pkg.version)) };
    }
    removeOtherSdk(rows);
    for (const [, pkg] of details.installed_packages) {
      for (const legacy of pkg.legacy_packages) {
        if (rows.get(legacy)?.installed == null) rows.delete(legacy);
      }
    }
  }

  const installed: PackageRowData[] = [];
  const others: PackageRowData[] = [];
  for (const row of rows.values()) (row.installed ? installed : others).push(row);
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
