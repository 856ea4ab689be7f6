import { describe, expect, it } from "vitest";
import type { UiBasePackageInfo, UiPendingProjectChanges, UiVersion } from "@/lib/bindings-types";
import {
  buildChangeRows,
  changelogLink,
  ChangeKind,
  conflictDisplayName,
  isBreakingUpgrade,
  isMissingDependenciesError,
  needsCarefulApply,
} from "@/lib/package-changes";
import { toVersionString } from "@/lib/version";

const v = (text: string): UiVersion => {
  const m = /^(\d+)\.(\d+)\.(\d+)(?:-([^+]*))?$/.exec(text)!;
  return { major: +m[1], minor: +m[2], patch: +m[3], pre: m[4] ?? "", build: "" };
};

function info(name: string, version: string, displayName: string | null = null): UiBasePackageInfo {
  return {
    name,
    display_name: displayName,
    description: null,
    keywords: [],
    version: v(version),
    unity: null,
    changelog_url: `https://example.com/${name}`,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
  };
}

function changes(
  entries: UiPendingProjectChanges["package_changes"],
  conflicts: UiPendingProjectChanges["conflicts"] = [],
): UiPendingProjectChanges {
  return { changes_version: 7, package_changes: entries, remove_legacy_files: [], remove_legacy_folders: [], conflicts };
}

describe("breaking upgrades", () => {
  const table: [string, string, string, boolean][] = [
    ["com.x", "1.4.2", "1.5.0", false],
    ["com.x", "1.9.0", "2.0.0", true],
    ["com.x", "0.3.1", "0.4.0", true],
    ["com.x", "0.3.1", "0.3.2", false],
    ["com.x", "0.0.3", "0.0.4", true],
    ["com.ziruro.worlds", "3.7.0", "3.8.0", true],
    ["com.ziruro.base", "3.7.0", "3.7.1", false],
  ];
  it.each(table)("%s %s to %s: %s", (name, from, to, breaking) => {
    expect(isBreakingUpgrade(name, v(from), v(to))).toBe(breaking);
  });
});

describe("listed changes", () => {
  const installed: [string, UiBasePackageInfo][] = [
    ["b.upgrade", info("b.upgrade", "1.0.0")],
    ["a.breaking", info("a.breaking", "1.0.0")],
    ["c.down", info("c.down", "2.0.0")],
    ["d.same", info("d.same", "1.0.0")],
    ["e.gone", info("e.gone", "1.0.0", "Gone Package")],
    ["f.unused", info("f.unused", "1.0.0")],
    ["g.legacy", info("g.legacy", "1.0.0")],
  ];
  const pending = changes([
    ["g.legacy", { Remove: "Legacy" }],
    ["z.new", { InstallNew: info("z.new", "1.0.0", "New Z") }],
    ["b.upgrade", { InstallNew: info("b.upgrade", "1.1.0") }],
    ["a.breaking", { InstallNew: info("a.breaking", "2.0.0") }],
    ["y.new", { InstallNew: info("y.new", "1.0.0") }],
    ["c.down", { InstallNew: info("c.down", "1.0.0") }],
    ["d.same", { InstallNew: info("d.same", "1.0.0") }],
    ["e.gone", { Remove: "Requested" }],
    ["f.unused", { Remove: "Unused" }],
  ]);

  it("groups by kind in kind order and sorts by name inside a kind", () => {
    const groups = buildChangeRows(pending, installed);
    expect(groups.map((g) => g.map((r) => `${r.type} ${r.packageId}`))).toEqual([
      ["0 y.new", "0 z.new"],
      ["1 a.breaking"],
      ["2 b.upgrade"],
      ["3 c.down"],
      ["4 e.gone"],
      ["5 f.unused"],
      ["6 g.legacy"],
      ["7 d.same"],
    ]);
    const upgrade = groups[2][0];
    expect([toVersionString(upgrade.previousVersion!), toVersionString(upgrade.version!)]).toEqual(["1.0.0", "1.1.0"]);
    expect(groups[0][1].displayName).toBe("New Z");
    expect(groups[4][0].displayName).toBe("Gone Package");
    expect(needsCarefulApply(pending, groups)).toBe(true);
  });

  it("lists every install as new and removals by bare name without the project's details", () => {
    const groups = buildChangeRows(pending, undefined);
    expect(groups[0].map((r) => r.packageId)).toEqual(["a.breaking", "b.upgrade", "c.down", "d.same", "y.new", "z.new"]);
    expect(groups[1][0]).toMatchObject({ type: ChangeKind.RemoveRequested, displayName: "e.gone" });
    expect(needsCarefulApply(changes(pending.package_changes), groups)).toBe(false);
  });

  it("lists nothing for an empty answer and asks no care", () => {
    const empty = changes([]);
    expect(buildChangeRows(empty, installed)).toEqual([]);
    expect(needsCarefulApply(empty, [])).toBe(false);
    expect(needsCarefulApply(changes([], [["x", { packages: [], unity_conflict: true, unlocked_names: [] }]]), [])).toBe(true);
  });

  it("names conflicting packages by the change, then the installed package, then the name, and the project by its name", () => {
    const withNames = changes([["n", { InstallNew: info("n", "1.0.0", "Changed") }]]);
    for (const [name, shown] of [
      ["n", "Changed"],
      ["e.gone", "Gone Package"],
      ["other", "other"],
      // The project's own requirement.
      ["", "My World"],
    ]) {
      expect(conflictDisplayName(name, withNames, installed, "My World"), name).toBe(shown);
    }
  });
});

describe("change helpers", () => {
  it("offers a changelog button only for http and https", () => {
    for (const [url, link] of [
      ["https://example.com/c", "https://example.com/c"],
      ["http://example.com/c", "http://example.com/c"],
      ["file:///etc/passwd", null],
      ["javascript:alert(1)", null],
      ["not a url", null],
      [null, null],
    ] as const) {
      expect(changelogLink(url), String(url)).toBe(link);
    }
  });

  it("recognises the missing-dependencies error", () => {
    const ok = { type: "Handleable", message: "m", body: { type: "MissingDependencies", dependencies: [["a", ">=1"]] } };
    expect(isMissingDependenciesError(ok)).toBe(true);
    expect(isMissingDependenciesError({ ...ok, message: 3 })).toBe(false);
    expect(isMissingDependenciesError({ ...ok, body: null })).toBe(false);
    expect(isMissingDependenciesError({ type: "Unrecoverable", message: "m" })).toBe(false);
    expect(isMissingDependenciesError("text")).toBe(false);
  });
});
