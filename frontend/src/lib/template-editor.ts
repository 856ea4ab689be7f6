// The template editor's rules: which range texts it accepts, what it offers
// for the Unity range and for each package row, and what "Save" sends.

import type { TemplateEntry, UiPackage, UiVersion } from "@/lib/bindings-types";
import { compareVersion, toVersionString } from "@/lib/version";

const OPERATOR = String.raw`(?:(?:>=|<=|>|<|=|\^|~)\s*)?`;
const PART = String.raw`(?:\*|x|0|[1-9][0-9]*)`;
const PRE_ID = String.raw`(?:0|[1-9][0-9]*|[0-9a-z-]*[a-z-][0-9a-z-]*)`;
const PRERELEASE = String.raw`(?:-?${PRE_ID}(?:\.${PRE_ID})*)`;
const BUILD = String.raw`(?:\+[0-9a-z-]+(?:\.[0-9a-z-]+)*)`;

// One comparator only: alternatives, hyphen ranges and comparator sets are
// left to the program's own range parser, which the editor does not repeat.
const DEPENDENCY_RANGE = new RegExp(String.raw`^\s*${OPERATOR}v?${PART}(?:\.${PART}(?:\.${PART}${PRERELEASE}?${BUILD}?)?)?\s*$`, "i");
// Unity ranges have no prerelease or build part: 2022.3.22f1 is a version, not a range.
const UNITY_RANGE = new RegExp(String.raw`^\s*${OPERATOR}v?${PART}(?:\.${PART}){0,2}\s*$`, "i");

export const isDependencyRange = (text: string) => DEPENDENCY_RANGE.test(text);
export const isUnityRange = (text: string) => UNITY_RANGE.test(text);

export interface PackageRow {
  name: string;
  range: string;
}

export function isPackageRowValid(row: PackageRow): boolean {
  if (row.name === "" && row.range === "") return true;
  return row.name !== "" && isDependencyRange(row.range);
}

export function isEditorValid(name: string, unityRange: string, rows: PackageRow[]): boolean {
  return name !== "" && isUnityRange(unityRange) && rows.every(isPackageRowValid);
}

// The `vpmPackages` argument of the save command: entirely empty rows are left out.
export function vpmPackagesOf(rows: PackageRow[]): [string, string][] {
  return rows.filter((r) => r.name !== "" || r.range !== "").map((r) => [r.name, r.range]);
}

export function packageRowsOf(dependencies: Record<string, string> | null | undefined): PackageRow[] {
  const rows = Object.entries(dependencies ?? {}).map(([name, range]) => ({ name, range }));
  return rows.length > 0 ? rows : [{ name: "", range: "" }];
}

export interface ComboOption {
  value: string;
  label?: string;
  description?: string;
  keywords?: string[];
  key?: string;
}

export interface PackageCandidate {
  name: string;
  displayName: string | null;
  keywords: string[];
  versions: UiVersion[];
}

// One candidate per package name, in the order names first appear, described
// by the newest version's display name and keywords. Yanked versions count for
// nothing, so a package with only yanked versions is not offered.
export function packageCandidates(packages: readonly UiPackage[]): PackageCandidate[] {
  const byName = new Map<string, PackageCandidate & { newest: UiVersion }>();
  for (const p of packages) {
    if (p.is_yanked) continue;
    const entry = byName.get(p.name);
    if (!entry) {
      byName.set(p.name, {
        name: p.name,
        displayName: p.display_name,
        keywords: p.keywords ?? [],
        versions: [p.version],
        newest: p.version,
      });
      continue;
    }
    entry.versions.push(p.version);
    if (compareVersion(p.version, entry.newest) > 0) {
      entry.newest = p.version;
      entry.displayName = p.display_name;
      entry.keywords = p.keywords ?? [];
    }
  }
  return [...byName.values()].map(({ name, displayName, keywords, versions }) => ({ name, displayName, keywords, versions }));
}

export function packageOption(candidate: PackageCandidate): ComboOption {
  return {
    value: candidate.name,
    label: candidate.displayName ?? undefined,
    keywords: [candidate.displayName ?? "", ...candidate.keywords].filter((k) => k !== ""),
  };
}

// The candidates for one row: a name chosen in another row is not offered twice.
export function packageOptionsForRow(candidates: PackageCandidate[], rows: PackageRow[], rowIndex: number): ComboOption[] {
  const taken = new Set(rows.filter((_, i) => i !== rowIndex).map((r) => r.name));
  return candidates.filter((c) => !taken.has(c.name)).map(packageOption);
}

const LE = "≤";
const LT = "<";
const GE = "≥";

function next(v: UiVersion): string {
  if (v.major === 0 && v.minor === 0) return `0.0.${v.patch + 1}`;
  if (v.major === 0) return `0.${v.minor + 1}.0`;
  return `${v.major + 1}.0.0`;
}

function highest(versions: UiVersion[]): UiVersion | undefined {
  return versions.reduce<UiVersion | undefined>((best, v) => (best === undefined || compareVersion(v, best) > 0 ? v : best), undefined);
}

// The ranges offered for a package, each with its meaning in plain comparisons.
export function versionCandidates(versions: UiVersion[], anyVersion: string): ComboOption[] {
  const options: ComboOption[] = [{ value: "*", description: anyVersion }];
  const stable = highest(versions.filter((v) => v.pre === ""));
  if (stable) {
    const { major: M, minor: m, patch: p } = stable;
    const exact = `${M}.${m}.${p}`;
    options.push(
      { value: `${M}.x`, description: `${M}.0.0 ${LE} v ${LT} ${M + 1}.0.0` },
      { value: `${M}.${m}.x`, description: `${M}.${m}.0 ${LE} v ${LT} ${M}.${m + 1}.0` },
      { value: exact, description: `v = ${exact}` },
      { value: `>=${exact}`, description: `v ${GE} ${exact}` },
      { value: `^${exact}`, description: `${exact} ${LE} v ${LT} ${next(stable)}` },
    );
  }
  const newest = highest(versions);
  if (newest && newest.pre !== "") {
    const exact = toVersionString({ ...newest, build: "" });
    options.push(
      { value: exact, description: `v = ${exact}` },
      { value: `>=${exact}`, description: `v ${GE} ${exact}` },
      { value: `^${exact}`, description: `${exact} ${LE} v ${LT} ${next(newest)}` },
    );
  }
  return options;
}

// The Unity ranges offered for a base template: its versions without the
// release letter, any version, then each major and major.minor series once.
export function unityCandidates(
  templates: readonly TemplateEntry[],
  baseId: string,
  anyVersion: string,
  anyUnity: (version: string) => string,
): ComboOption[] {
  const base = templates.find((t) => t.id === baseId);
  if (!base) return [];
  const cut = base.unity_versions.map((v) => /^[0-9.]*/.exec(v)![0]).filter((v) => v !== "");
  const options: ComboOption[] = [];
  const seen = new Set<string>();
  const add = (option: ComboOption) => {
    if (seen.has(option.value)) return;
    seen.add(option.value);
    options.push(option);
  };
  for (const version of cut) add({ value: version });
  add({ value: "*", description: anyVersion });
  for (const version of cut) {
    const parts = version.split(".");
    const major = parts[0];
    const pair = parts.slice(0, 2).join(".");
    if (major) add({ value: `${major}.x`, description: anyUnity(major) });
    if (parts.length >= 2) add({ value: `${pair}.x`, description: anyUnity(pair) });
  }
  return options;
}

// A fuzzy match of the typed text against an option: every character in
// order, scored higher for a prefix, a contiguous run and a shorter text.
// Zero means no match.
export function matchScore(query: string, option: ComboOption): number {
  const q = query.trim().toLowerCase();
  if (q === "") return 1;
  let best = 0;
  for (const text of [option.value, ...(option.keywords ?? [])]) {
    const t = text.toLowerCase();
    let score: number;
    if (t === q) score = 4;
    else if (t.startsWith(q)) score = 3;
    else if (t.includes(q)) score = 2;
    else score = isSubsequence(q, t) ? 1 : 0;
    if (score > 0) score += 1 / (1 + t.length);
    best = Math.max(best, score);
  }
  return best;
}

function isSubsequence(q: string, t: string): boolean {
  let i = 0;
  for (const c of t) if (c === q[i]) i++;
  return i === q.length;
}

export function filterOptions(query: string, options: ComboOption[]): ComboOption[] {
  return options
    .map((option, index) => ({ option, index, score: matchScore(query, option) }))
    .filter((o) => o.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((o) => o.option);
}
