import { describe, expect, it } from "vitest";
import type { UiBasePackageInfo, UiPackage, UiProjectDetails, UiUserRepository, UiVersion } from "@/lib/bindings-types";
import { buildPackageRows, hiddenSourcesOf, isHiddenRow, isUnityCompatiblePackage, type PackageRowData } from "@/lib/package-rows";
import { bulkFlagsOfRow, combineBulkFlags, isBulkUpdateAvailable } from "@/lib/package-bulk";
import { matchesSearch, searchMatches } from "@/lib/package-search";
import { clickSelection, emptySelection, type PackageSelection } from "@/lib/package-selection";

const v = (text: string): UiVersion => {
  const m = /^(\d+)\.(\d+)\.(\d+)(?:-([^+]*))?(?:\+(.*))?$/.exec(text)!;
  return { major: +m[1], minor: +m[2], patch: +m[3], pre: m[4] ?? "", build: m[5] ?? "" };
};

type PkgOptions = Partial<Omit<UiBasePackageInfo, "version">> & { repo?: string; local?: boolean };

function base(name: string, version: string, o: PkgOptions = {}): UiBasePackageInfo {
  return {
    name,
    display_name: o.display_name ?? null,
    description: o.description ?? null,
    keywords: o.keywords ?? [],
    version: v(version),
    unity: o.unity ?? null,
    changelog_url: o.changelog_url ?? null,
    documentation_url: o.documentation_url ?? null,
    vpm_dependencies: o.vpm_dependencies ?? [],
    legacy_packages: o.legacy_packages ?? [],
    is_yanked: o.is_yanked ?? false,
  };
}

const REPO_NAMES: Record<string, string> = {
  "com.ziruro.repos.official": "Official",
  "com.ziruro.repos.curated": "Curated",
  "repo.a": "Repo A",
  "repo.b": "Repo B",
};

function pkg(name: string, version: string, o: PkgOptions = {}): UiPackage {
  const repo = o.repo ?? "com.ziruro.repos.official";
  return {
    ...base(name, version, o),
    source: o.local ? "LocalUser" : { Remote: { id: repo, display_name: REPO_NAMES[repo] ?? repo } },
  };
}

function details(unity: [number, number], installed: UiBasePackageInfo[] = []): UiProjectDetails {
  return {
    unity,
    unity_str: `${unity[0]}.${unity[1]}.1f1`,
    unity_revision: null,
    installed_packages: installed.map((p) => [p.name, p]),
    should_resolve: false,
  };
}

interface Inputs {
  packages: UiPackage[];
  details?: UiProjectDetails | null;
  hidden?: string[];
  hideLocal?: boolean;
  userRepos?: UiUserRepository[];
  prerelease?: boolean;
}

const build = (i: Inputs) =>
  buildPackageRows(i.packages, i.details ?? null, i.hidden ?? [], i.hideLocal ?? false, i.userRepos ?? [], i.prerelease ?? false);

const versions = (map: Map<string, unknown>) => [...map.keys()];
const latestText = (info: PackageRowData["latest"]) =>
  info.status === "none"
    ? "none"
    : `${info.status} ${info.pkg.version.major}.${info.pkg.version.minor}.${info.pkg.version.patch}${info.pkg.version.pre ? "-" + info.pkg.version.pre : ""}${info.hasUnityIncompatibleLatest ? " (newer incompatible)" : ""}`;

// A compact picture of a row, holding what a rule changes.
function summary(row: PackageRowData) {
  return {
    id: row.id,
    compatible: versions(row.unityCompatible),
    incompatible: versions(row.unityIncompatible),
    installed: row.installed
      ? `${row.installed.version.major}.${row.installed.version.minor}.${row.installed.version.patch}${row.installed.version.pre ? "-" + row.installed.version.pre : ""}${row.installed.yanked ? " yanked" : ""}`
      : null,
    latest: latestText(row.latest),
    stable: latestText(row.stableLatest),
    sources: [...row.sources],
    visible: [...row.visibleSources],
  };
}

const U2019: [number, number] = [2019, 4];
const U2022: [number, number] = [2022, 3];

describe("package rows", () => {
  const cases: { name: string; input: Inputs; expected: Partial<ReturnType<typeof summary>>[] }[] = [
    {
      name: "prereleases hidden: neither listed nor latest",
      input: { packages: [pkg("a", "1.1.0"), pkg("a", "1.2.0-beta.1")] },
      expected: [{ id: "a", compatible: ["1.1.0"], latest: "contains 1.1.0", stable: "contains 1.1.0" }],
    },
    {
      name: "prereleases shown: latest may be one, stable stays on a release",
      input: { packages: [pkg("a", "1.1.0"), pkg("a", "1.2.0-beta.1")], prerelease: true },
      expected: [{ id: "a", compatible: ["1.2.0-beta.1", "1.1.0"], latest: "contains 1.2.0-beta.1", stable: "contains 1.1.0" }],
    },
    {
      name: "a yanked version is not listed but marks the installed one",
      input: {
        packages: [pkg("a", "1.0.0"), pkg("a", "1.1.0", { is_yanked: true })],
        details: details(U2022, [base("a", "1.1.0")]),
      },
      expected: [{ id: "a", compatible: ["1.0.0"], installed: "1.1.0 yanked", latest: "contains 1.0.0" }],
    },
    {
      name: "an installed yanked prerelease is marked yanked while prereleases are hidden",
      input: {
        packages: [pkg("a", "1.0.0"), pkg("a", "1.1.0-beta.1", { is_yanked: true })],
        details: details(U2022, [base("a", "1.1.0-beta.1")]),
      },
      expected: [{ id: "a", compatible: ["1.0.0"], installed: "1.1.0-beta.1 yanked" }],
    },
    {
      name: "the installed package's own yanked flag counts",
      input: { packages: [], details: details(U2022, [base("a", "1.0.0", { is_yanked: true })]) },
      expected: [{ id: "a", installed: "1.0.0 yanked" }],
    },
    {
      name: "a package of a hidden repository becomes a row without offers",
      input: { packages: [pkg("a", "1.0.0", { repo: "repo.a" })], hidden: ["repo.a"] },
      expected: [{ id: "a", compatible: [], latest: "none", sources: ["Repo A"], visible: [] }],
    },
    {
      name: "hidden local packages leave a package also in a visible repository to that repository",
      input: {
        packages: [pkg("a", "1.0.0", { local: true }), pkg("a", "0.9.0", { repo: "repo.a" }), pkg("b", "1.0.0", { local: true })],
        hideLocal: true,
      },
      expected: [
        { id: "a", compatible: ["0.9.0"], sources: ["User", "Repo A"], visible: ["Repo A"] },
        { id: "b", compatible: [], sources: ["User"], visible: [] },
      ],
    },
    {
      name: "installed but not offered: no latest, no visible source",
      input: { packages: [], details: details(U2022, [base("a", "2.0.0")]) },
      expected: [{ id: "a", compatible: [], installed: "2.0.0", latest: "none", stable: "none", visible: [] }],
    },
    {
      name: "installed lower than latest is upgradable, higher keeps contains",
      input: {
        packages: [pkg("a", "1.0.0"), pkg("a", "1.1.0"), pkg("b", "1.0.0")],
        details: details(U2022, [base("a", "1.0.0"), base("b", "2.0.0")]),
      },
      expected: [
        { id: "a", latest: "upgradable 1.1.0", stable: "upgradable 1.1.0" },
        { id: "b", latest: "contains 1.0.0" },
      ],
    },
    {
      name: "the same version in two repositories is listed once",
      input: {
        packages: [pkg("a", "1.0.0"), pkg("a", "1.0.0", { repo: "repo.a" })],
        userRepos: [{ index: 0, id: "repo.a", url: null, display_name: "Repo A" }],
      },
      expected: [{ id: "a", compatible: ["1.0.0"], sources: ["Official", "Repo A"] }],
    },
    {
      // Listings give versions in either order or none; equal versions differ
      // in build metadata at most and keep the order offered.
      name: "versions are listed highest first, whatever order they come in",
      input: {
        packages: [
          ...["1.0.0", "1.1.0", "2.0.0"].map((t) => pkg("up", t)),
          ...["2.0.0", "1.1.0", "1.0.0"].map((t) => pkg("down", t)),
          ...["1.1.0", "2.0.0", "1.0.0"].map((t) => pkg("mixed", t)),
          ...["1.0.0+a", "1.0.0+b", "2.0.0"].map((t) => pkg("ties up", t)),
          ...["1.0.0+b", "1.0.0+a"].map((t) => pkg("ties", t)),
        ],
      },
      expected: [
        { id: "up", compatible: ["2.0.0", "1.1.0", "1.0.0"] },
        { id: "down", compatible: ["2.0.0", "1.1.0", "1.0.0"] },
        { id: "mixed", compatible: ["2.0.0", "1.1.0", "1.0.0"] },
        { id: "ties up", compatible: ["2.0.0", "1.0.0+a", "1.0.0+b"] },
        { id: "ties", compatible: ["1.0.0+b", "1.0.0+a"] },
      ],
    },
    {
      name: "a newer version that does not fit the project's Unity is flagged",
      input: {
        packages: [pkg("a", "1.0.0", { unity: [2019, 4] }), pkg("a", "2.0.0", { unity: [2023, 1] })],
        details: details(U2022),
      },
      expected: [{ id: "a", compatible: ["1.0.0"], incompatible: ["2.0.0"], latest: "contains 1.0.0 (newer incompatible)" }],
    },
    {
      name: "only incompatible versions: latest stays none",
      input: { packages: [pkg("a", "2.0.0", { unity: [2023, 1] })], details: details(U2022) },
      expected: [{ id: "a", compatible: [], incompatible: ["2.0.0"], latest: "none" }],
    },
    {
      name: "SDK rule: with the avatars SDK installed the worlds SDK and what needs it go",
      input: {
        packages: [
          pkg("com.ziruro.avatars", "3.7.0"),
          pkg("com.ziruro.worlds", "3.7.0"),
          pkg("udon.tool", "1.0.0", { vpm_dependencies: ["com.ziruro.worlds"] }),
          pkg("udon.addon", "1.0.0", { vpm_dependencies: ["udon.tool"] }),
          pkg("kept", "1.0.0", { vpm_dependencies: ["com.ziruro.worlds"] }),
          pkg("other", "1.0.0"),
        ],
        details: details(U2022, [base("com.ziruro.avatars", "3.7.0"), base("kept", "1.0.0")]),
      },
      expected: [{ id: "com.ziruro.avatars" }, { id: "kept" }, { id: "other" }],
    },
    {
      name: "SDK rule: both SDKs installed removes nothing",
      input: {
        packages: [
          pkg("com.ziruro.avatars", "3.7.0"),
          pkg("com.ziruro.worlds", "3.7.0"),
          pkg("t", "1.0.0", { vpm_dependencies: ["com.ziruro.worlds"] }),
        ],
        details: details(U2022, [base("com.ziruro.avatars", "3.7.0"), base("com.ziruro.worlds", "3.7.0")]),
      },
      expected: [{ id: "com.ziruro.avatars" }, { id: "com.ziruro.worlds" }, { id: "t" }],
    },
    {
      name: "a legacy package of an installed package has no row unless installed",
      input: {
        packages: [pkg("new", "1.0.0"), pkg("old", "1.0.0"), pkg("older", "1.0.0")],
        details: details(U2022, [base("new", "1.0.0", { legacy_packages: ["old", "older"] }), base("older", "1.0.0")]),
      },
      expected: [{ id: "new" }, { id: "older" }],
    },
    {
      name: "order: installed first, then official, curated, user, user repositories, others",
      input: {
        packages: [
          pkg("z.other", "1.0.0", { repo: "repo.b" }),
          pkg("y.repo", "1.0.0", { repo: "repo.a" }),
          pkg("x.user", "1.0.0", { local: true }),
          pkg("w.curated", "1.0.0", { repo: "com.ziruro.repos.curated" }),
          pkg("v.official", "1.0.0"),
          pkg("u.installed", "1.0.0", { repo: "repo.b" }),
        ],
        userRepos: [{ index: 0, id: "repo.a", url: null, display_name: "Repo A" }],
        details: details(U2022, [base("u.installed", "1.0.0")]),
      },
      expected: [{ id: "u.installed" }, { id: "v.official" }, { id: "w.curated" }, { id: "x.user" }, { id: "y.repo" }, { id: "z.other" }],
    },
  ];

  it.each(cases)("$name", ({ input, expected }) => {
    const rows = build(input).map(summary);
    expect(rows.map((r) => r.id)).toEqual(expected.map((e) => e.id));
    expected.forEach((e, i) => expect(rows[i]).toMatchObject(e));
  });

  it("takes the display name from the highest version and the installed package, links from the installed package first", () => {
    const rows = build({
      packages: [
        pkg("a", "1.0.0", { display_name: "Old", description: "old text", changelog_url: "https://x/1", documentation_url: "https://d/1" }),
        pkg("a", "2.0.0", { display_name: "New", keywords: ["kw"], changelog_url: "https://x/2" }),
      ],
    });
    expect(rows[0]).toMatchObject({ displayName: "New", description: "old text", keywords: ["kw"] });
    expect(rows[0].changelogUrl?.url).toBe("https://x/2");
    expect(rows[0].documentationUrl?.url).toBe("https://d/1");

    const installed = build({
      packages: [pkg("a", "2.0.0", { display_name: "New", keywords: ["kw"], changelog_url: "https://x/2" })],
      details: details(U2022, [base("a", "1.0.0", { display_name: "Mine", keywords: ["own"], changelog_url: "https://x/own" })]),
    });
    expect(installed[0]).toMatchObject({ displayName: "Mine", keywords: ["own", "kw"] });
    expect(installed[0].changelogUrl).toEqual({ url: "https://x/own", source: null });
  });

  it("names a package by its id where its display name is empty or blank", () => {
    for (const display_name of ["", "  ", "\t"]) {
      const [offered] = build({ packages: [pkg("com.x.blank", "1.0.0", { display_name })] });
      expect(offered.displayName, JSON.stringify(display_name)).toBe("com.x.blank");
      const [installed] = build({ packages: [], details: details(U2022, [base("com.x.blank", "1.0.0", { display_name })]) });
      expect(installed.displayName, JSON.stringify(display_name)).toBe("com.x.blank");
    }
  });

  it("names the hidden sources of a row and tells hidden rows", () => {
    const rows = build({
      packages: [pkg("a", "1.0.0", { repo: "repo.a" }), pkg("a", "1.0.0", { repo: "repo.b" })],
      hidden: ["repo.b"],
    });
    expect(hiddenSourcesOf(rows[0])).toEqual(["Repo B"]);
    expect(isHiddenRow(rows[0])).toBe(false);
    const onlyHidden = build({ packages: [pkg("a", "1.0.0", { repo: "repo.b" })], hidden: ["repo.b"] });
    expect(isHiddenRow(onlyHidden[0])).toBe(true);
  });

  // The latest version is the package an install takes, with its repository:
  // of a text offered twice, the one the version list shows, offered last.
  it.each([
    ["the same version in two repositories", ["1.0.0 official", "1.0.0 repo.a"], "1.0.0 repo.a", "1.0.0 repo.a"],
    [
      "equal versions with build metadata",
      ["1.0.0+x official", "1.0.0 official", "1.0.0 repo.a", "1.0.0+x repo.a"],
      "1.0.0+x repo.a",
      "1.0.0+x repo.a",
    ],
    [
      "a prerelease above the stable one",
      ["2.0.0-beta official", "1.0.0 official", "2.0.0-beta repo.a", "1.0.0 repo.a"],
      "2.0.0-beta repo.a",
      "1.0.0 repo.a",
    ],
    ["versions offered lowest first", ["1.0.0 repo.a", "1.1.0 official", "1.1.0 repo.a"], "1.1.0 repo.a", "1.1.0 repo.a"],
  ])("takes the listed package as latest: %s", (_, offered, latest, stable) => {
    const packages = offered.map((o) => {
      const [version, repo] = o.split(" ");
      return pkg("a", version, { repo: repo === "official" ? "com.ziruro.repos.official" : repo });
    });
    const [row] = build({ packages, userRepos: [{ index: 0, id: "repo.a", url: null, display_name: "Repo A" }], prerelease: true });
    const named = (info: PackageRowData["latest"]) => {
      if (info.status === "none") return "none";
      const source = info.pkg.source === "LocalUser" ? "local" : info.pkg.source.Remote.id.replace("com.ziruro.repos.", "");
      const { major, minor, patch, pre, build: meta } = info.pkg.version;
      return `${major}.${minor}.${patch}${pre ? `-${pre}` : ""}${meta ? `+${meta}` : ""} ${source}`;
    };
    expect([named(row.latest), named(row.stableLatest)]).toEqual([latest, stable]);
    // The version list's first entry is the same package.
    expect([...row.unityCompatible.values()][0]).toBe(row.latest.status === "none" ? undefined : row.latest.pkg);
  });
});

describe("Unity compatibility", () => {
  const table: [string, string, [number, number] | null, [number, number], boolean][] = [
    ["com.ziruro.avatars", "3.4.2", [2019, 4], U2019, true],
    ["com.ziruro.avatars", "3.4.2", [2019, 4], U2022, false],
    ["com.ziruro.avatars", "3.4.0-beta.1", [2022, 3], U2019, true],
    ["com.ziruro.worlds", "3.5.0", [2022, 3], U2019, false],
    ["com.ziruro.worlds", "3.5.0", [2022, 3], U2022, true],
    ["com.ziruro.base", "3.5.0", [2022, 3], [2022, 4], false],
    ["com.ziruro.base", "3.5.0", null, U2019, true],
    ["com.ziruro.core.vpm-resolver", "0.1.26", [2022, 3], U2019, true],
    ["com.ziruro.core.vpm-resolver", "0.1.27", [2022, 3], U2019, false],
    ["com.ziruro.core.vpm-resolver", "0.1.27", [2022, 3], U2022, true],
    ["other", "1.0.0", [2022, 3], U2022, true],
    ["other", "1.0.0", [2022, 3], [2023, 1], true],
    ["other", "1.0.0", [2022, 3], U2019, false],
  ];
  it.each(table)("%s %s (unity %j) on %j: %s", (name, version, unity, project, fits) => {
    expect(isUnityCompatiblePackage(base(name, version, { unity }), project)).toBe(fits);
  });

  it("counts every version as fitting without project details", () => {
    const rows = build({ packages: [pkg("other", "1.0.0", { unity: [2030, 1] })] });
    expect(versions(rows[0].unityCompatible)).toEqual(["1.0.0"]);
  });
});

describe("bulk flags", () => {
  const rows = build({
    packages: [
      pkg("up.to.date", "1.0.0"),
      pkg("upgradable", "1.0.0"),
      pkg("upgradable", "1.1.0"),
      pkg("pre", "1.0.0"),
      pkg("pre", "2.0.0-beta"),
      pkg("new", "1.0.0"),
      pkg("unfit", "1.0.0", { unity: [2030, 1] }),
    ],
    details: details(U2022, [base("up.to.date", "1.0.0"), base("upgradable", "1.0.0"), base("pre", "0.9.0")]),
    prerelease: true,
  });
  const byId = (id: string) => rows.find((r) => r.id === id)!;
  const flags = (id: string) => bulkFlagsOfRow(byId(id));

  it("gives each row its flags", () => {
    expect(flags("up.to.date")).toEqual({
      canInstallOrUpgrade: false,
      canReinstallOrRemove: true,
      canInstallOrUpgradeStable: false,
      latestIsStable: true,
    });
    expect(flags("pre")).toEqual({
      canInstallOrUpgrade: true,
      canReinstallOrRemove: true,
      canInstallOrUpgradeStable: true,
      latestIsStable: false,
    });
    expect(flags("new")).toEqual({
      canInstallOrUpgrade: true,
      canReinstallOrRemove: false,
      canInstallOrUpgradeStable: true,
      latestIsStable: true,
    });
    expect(flags("unfit")).toEqual({
      canInstallOrUpgrade: false,
      canReinstallOrRemove: false,
      canInstallOrUpgradeStable: false,
      latestIsStable: false,
    });
  });

  it("combines flags into a mode", () => {
    expect(combineBulkFlags([])).toEqual({
      canInstallOrUpgrade: true,
      canReinstallOrRemove: true,
      canInstallOrUpgradeStable: false,
      hasPackages: false,
    });
    expect(combineBulkFlags([flags("upgradable"), flags("new")]).canInstallOrUpgradeStable).toBe(false);
    expect(combineBulkFlags([flags("pre"), flags("new")])).toEqual({
      canInstallOrUpgrade: true,
      canReinstallOrRemove: false,
      canInstallOrUpgradeStable: true,
      hasPackages: true,
    });
  });

  it("tells which rows can join a selection", () => {
    const none = combineBulkFlags([]);
    expect(isBulkUpdateAvailable(none, flags("unfit"))).toBe(false);
    expect(isBulkUpdateAvailable(none, flags("up.to.date"))).toBe(true);
    const afterUpToDate = combineBulkFlags([flags("up.to.date")]);
    expect(isBulkUpdateAvailable(afterUpToDate, flags("new"))).toBe(false);
    expect(isBulkUpdateAvailable(afterUpToDate, flags("upgradable"))).toBe(true);
  });
});

describe("search", () => {
  it("matches display name, id or keyword in any letter case", () => {
    const [row] = build({ packages: [pkg("com.x.tool", "1.0.0", { display_name: "Tool", keywords: ["SDK helper"] })] });
    for (const [text, hit] of [
      ["", true],
      ["sdk", true],
      ["TOOL", true],
      ["com.x", true],
      ["nothing", false],
      // A search never runs from one text into the next.
      ["tool\ncom.x", false],
      ["tool com", false],
      ["helper", true],
    ] as const) {
      expect(matchesSearch(row, text), text).toBe(hit);
    }
  });

  it("matches however the accents are composed, and past invisible joiners", () => {
    const [row] = build({
      packages: [pkg("com.x.cafe", "1.0.0", { display_name: "Cafe\u0301 Zero\u200Dwidth", keywords: ["Über\u00ADsetzung"] })],
    });
    for (const [text, hit] of [
      ["café", true],
      ["CAFE\u0301", true],
      ["zerowidth", true],
      ["zero\u200Dwidth", true],
      ["übersetzung", true],
      ["cafe zero", false],
    ] as const) {
      expect(matchesSearch(row, text), text).toBe(hit);
    }
  });

  // The list's earlier searches narrow later ones: typing on, erasing, and
  // jumping to another word each find what a first search would.
  it("finds the same rows whatever was searched before in the list", () => {
    const names = ["Shader Tool", "Shadow Kit", "Sound", "Hat", "Audio Shade", "Tools", "Mesh", "Share"];
    const rows = build({ packages: names.map((n, i) => pkg(`com.x.p${i}`, "1.0.0", { display_name: n })) });
    const typed = (word: string) => [...word].map((_, k) => word.slice(0, k + 1));
    const searches = [
      ...typed("shade"),
      ...typed("shade").reverse(),
      "ha",
      "hat",
      "sha",
      "shad",
      "shado",
      "sha",
      "a",
      "tool",
      "tools",
      "to",
      "o",
      "P1",
      "p",
      "sha",
      ...typed("mesh"),
      "ESH",
      "es",
      "share",
      "shar",
      "s",
      "",
    ];
    for (const search of searches) {
      const expected = rows.filter((r) => [r.displayName, r.id].some((t) => t.toLowerCase().includes(search.toLowerCase())));
      expect(
        searchMatches(rows, search).map((r) => r.id),
        search,
      ).toEqual(expected.map((r) => r.id));
    }
  });
});

describe("selection", () => {
  // Six rows not installed; row 4 has no fitting version and cannot join.
  const rows = build({
    packages: [1, 2, 3, 4, 5, 6].map((n) => pkg(`r${n}`, "1.0.0", n === 4 ? { unity: [2030, 1] } : {})),
    details: details(U2022),
  });
  const click = (s: PackageSelection, id: string, shift = false, order = rows) => clickSelection(s, rows, order, id, shift);

  it("shift-click selects the range of rows that can join, and unselects it again", () => {
    let s = click(emptySelection, "r2");
    s = click(s, "r6", true);
    expect(s.selected).toEqual(["r2", "r3", "r5", "r6"]);
    s = click(s, "r3", true);
    expect(s).toEqual({ selected: ["r2"], lastClicked: "r3" });
  });

  it("plain clicks toggle one row, keeping click order", () => {
    let s = click(emptySelection, "r5");
    s = click(s, "r1");
    expect(s.selected).toEqual(["r5", "r1"]);
    s = click(s, "r5");
    expect(s.selected).toEqual(["r1"]);
  });

  it("acts as a plain click when the last row is no longer displayed", () => {
    let s = click(emptySelection, "r1");
    s = click(
      s,
      "r3",
      true,
      rows.filter((r) => r.id !== "r1"),
    );
    expect(s.selected).toEqual(["r1", "r3"]);
    // After a reset of the last click (search text changed) shift acts plainly too.
    s = click({ ...s, lastClicked: null }, "r6", true);
    expect(s.selected).toEqual(["r1", "r3", "r6"]);
  });
});
