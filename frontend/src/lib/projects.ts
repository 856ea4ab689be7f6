// The project list's order and the facts a row shows about a project.

import type { UiProject } from "@/lib/bindings-types";
import globalInfo from "@/lib/global-info";
import { searchForm } from "@/lib/search-text";
import { compareUnityVersionString } from "@/lib/version";

export type ProjectEntry = UiProject;

// How a flow that ends on a project's page gets there: the calling page's own
// navigate, so that no flow needs to know the route tree.
// The search is the project's address (lib/project-address.ts).
export type NavigateToProject = (to: { to: string; search: { project: string }; replace?: boolean }) => unknown;

export const SORT_KEYS = ["name", "type", "unity", "createdAt", "lastModified"] as const;
export type SortKey = (typeof SORT_KEYS)[number];
export type Sorting = SortKey | `${SortKey}Reversed`;

export function parseSorting(value: unknown): Sorting {
  if (typeof value !== "string") return "lastModified";
  const key = value.endsWith("Reversed") ? value.slice(0, -"Reversed".length) : value;
  return (SORT_KEYS as readonly string[]).includes(key) ? (value as Sorting) : "lastModified";
}

export function sortKeyOf(sorting: Sorting): SortKey {
  return sorting.replace(/Reversed$/, "") as SortKey;
}

export function isReversed(sorting: Sorting): boolean {
  return sorting.endsWith("Reversed");
}

// A header click: the same key flips to reversed, anything else takes the plain key.
export function headerSorting(current: Sorting, clicked: SortKey): Sorting {
  return current === clicked ? `${clicked}Reversed` : clicked;
}

export function withKey(current: Sorting, key: SortKey): Sorting {
  return isReversed(current) ? `${key}Reversed` : key;
}

export function flipped(current: Sorting): Sorting {
  const key = sortKeyOf(current);
  return isReversed(current) ? key : `${key}Reversed`;
}

const TYPE_ORDER = [
  "Avatars",
  "Worlds",
  "VpmStarter",
  "Unknown",
  "UpmAvatars",
  "LegacyAvatars",
  "UpmWorlds",
  "LegacyWorlds",
  "UpmStarter",
  "LegacySdk2",
];

function typeRank(type: string): number {
  const rank = TYPE_ORDER.indexOf(type);
  return rank < 0 ? TYPE_ORDER.length : rank;
}

const compareBy: Record<SortKey, (a: ProjectEntry, b: ProjectEntry) => number> = {
  // Newest first for the two dates.
  createdAt: (a, b) => b.created_at - a.created_at,
  lastModified: (a, b) => b.last_modified - a.last_modified,
  name: (a, b) => a.name.localeCompare(b.name),
  type: (a, b) => typeRank(a.project_type) - typeRank(b.project_type),
  unity: (a, b) => compareUnityVersionString(a.unity, b.unity),
};

export function sortedProjects(projects: ProjectEntry[], search: string, sorting: Sorting): ProjectEntry[] {
  const needle = searchForm(search);
  const list = projects.filter((p) => searchForm(p.name).includes(needle));
  list.sort(compareBy.lastModified);
  const compare = compareBy[sortKeyOf(sorting)];
  const sign = isReversed(sorting) ? -1 : 1;
  list.sort((a, b) => sign * compare(a, b));
  list.sort((a, b) => Number(b.favorite) - Number(a.favorite));
  return list;
}

export type ProjectTypeKind = "unknown" | "sdk2" | "worlds" | "avatars";

export function projectTypeKind(type: string): ProjectTypeKind {
  switch (type) {
    case "LegacySdk2":
      return "sdk2";
    case "LegacyWorlds":
    case "UpmWorlds":
    case "Worlds":
      return "worlds";
    case "LegacyAvatars":
    case "UpmAvatars":
    case "Avatars":
      return "avatars";
    default:
      return "unknown";
  }
}

const LEGACY_TYPES = ["LegacySdk2", "LegacyWorlds", "LegacyAvatars", "UpmWorlds", "UpmAvatars", "UpmStarter"];

export function isLegacyProject(type: string): boolean {
  return LEGACY_TYPES.includes(type);
}

export type ManageButton =
  | { kind: "manage"; enabled: boolean; style: "success" | "info"; tooltip?: string }
  | { kind: "migrate"; enabled: boolean; tooltip?: string };

export function manageButtonOf(project: Pick<ProjectEntry, "unity" | "project_type">): ManageButton {
  if (compareUnityVersionString(project.unity, "2018.0.0f0") < 0) {
    return { kind: "manage", enabled: false, style: "success", tooltip: "projects:tooltip:no upm in unity" };
  }
  switch (project.project_type) {
    case "LegacySdk2":
      return { kind: "migrate", enabled: false, tooltip: "projects:tooltip:sdk2 migration hint" };
    case "LegacyWorlds":
    case "LegacyAvatars":
      return { kind: "migrate", enabled: true };
    case "UpmWorlds":
    case "UpmAvatars":
    case "UpmStarter":
      return { kind: "manage", enabled: false, style: "info", tooltip: "projects:tooltip:git-diz not supported" };
    default:
      return { kind: "manage", enabled: true, style: "info" };
  }
}

// Paths as the reported operating system writes them (see pathSeparator).
function lastSeparator(path: string, osType: string): number {
  return osType === "WindowsNT" ? Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) : path.lastIndexOf("/");
}

export function folderNameOf(path: string, osType = globalInfo.osType): string {
  return path.slice(lastSeparator(path, osType) + 1);
}

// The names a copy of the folder `name` may take, in the order they are
// proposed, as a copy for a migration is named: "-Copy", then "-Copy-1" to
// "-Copy-99".
export function copyNames(name: string): string[] {
  return [`${name}-Copy`, ...Array.from({ length: 99 }, (_, i) => `${name}-Copy-${i + 1}`)];
}

// A wide character (East Asian scripts, full-width forms), which takes two
// character cells.
const ASCII = /^[\x20-\x7e]*$/;
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\u{20000}-\u{3fffd}]/u;

function characterCells(text: string): number {
  // Most names are ASCII: one cell each.
  if (ASCII.test(text)) return text.length;
  let cells = 0;
  for (const c of text) cells += WIDE.test(c) ? 2 : 1;
  return cells;
}

// Of `texts`, the distinct ones that may be the widest when drawn: those
// that take the most character cells, at most `count` of them, the most
// first. A table sizes its columns to them without drawing every row.
export function longestTexts(texts: Iterable<string>, count = 8): string[] {
  return [...new Set(texts)]
    .map((text) => ({ text, cells: characterCells(text) }))
    .sort((a, b) => b.cells - a.cells)
    .slice(0, count)
    .map(({ text }) => text);
}

export function parentFolderOf(path: string, osType = globalInfo.osType): string {
  const at = lastSeparator(path, osType);
  return at < 0 ? "" : path.slice(0, at);
}
