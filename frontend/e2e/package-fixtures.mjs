// A project page's answers for the front-end harness: a collection of
// packages as real repositories list them, with one of the long names and ids
// that real packages have, written into a folder for the harness's --answer.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

// 130 characters, as long as the longest display name seen in a real listing.
export const LONG_NAME =
  "Dynamic Bone Collider and Physics Constraint Toolkit for Avatar Clothing, Hair and Accessories (Extended Edition with Presets) v2";
export const LONG_ID = "com.example-creative-studio.avatar-tools.dynamic-bone-collider-physics-constraint-toolkit-extended";
export const LONG_SOURCE = "Example Creative Studio Community Package Listing";
export const REPOSITORY = "Example Listing";

const version = (text) => {
  const [main, build = ""] = text.split("+");
  const dash = main.indexOf("-");
  const [major, minor, patch] = (dash < 0 ? main : main.slice(0, dash)).split(".").map(Number);
  return { major, minor, patch, pre: dash < 0 ? "" : main.slice(dash + 1), build };
};

function entry(name, text, { display = name, source = REPOSITORY, unity = [2022, 3] } = {}) {
  const id = source === REPOSITORY ? "example.listing" : "example.community";
  return {
    name,
    display_name: display,
    description: "Colliders and constraints for clothing, hair and accessories.",
    keywords: [],
    version: version(text),
    unity,
    changelog_url: null,
    documentation_url: null,
    vpm_dependencies: [],
    legacy_packages: [],
    is_yanked: false,
    source: { Remote: { id, display_name: source } },
  };
}

// A version as long as real prerelease and build tags make them.
export const LONG_VERSION = "1.0.0-beta.20241212.very-long-tag+build.sha.0123456789abcdef";

// Names as real listings have them, beside the long one: without a display
// name, composed and decomposed accents, invisible joiners, other scripts,
// markup, and an installed package whose versions carry long tags.
export const REAL_WORLD_PACKAGES = [
  ["com.example.blank", "1.0.0", { display: "" }],
  ["com.example.spaces", "1.0.0", { display: "  " }],
  ["com.example.composed", "1.0.0", { display: "Café Tools" }],
  ["com.example.decomposed", "1.0.0", { display: "Cafe\u0301 Shader" }],
  ["com.example.joined", "1.0.0", { display: "Zero\u200Dwidth\u200BJoiner" }],
  ["com.example.umlaut", "1.0.0", { display: "ÄRGER Über Straße" }],
  ["com.example.yuremono", "1.0.0", { display: "アバター用揺れもの調整ツール" }],
  ["com.example.arabic", "1.0.0", { display: "أدوات الصورة الرمزية" }],
  ["com.example.markup", "1.0.0", { display: "<b>x</b> **Bold**" }],
  ["com.example.tagged", "0.9.0", { display: "Tagged Versions" }],
  ["com.example.tagged", LONG_VERSION, { display: "Tagged Versions" }],
  ["com.example.tagged", "2.0.0-rc.1+build.very.long.metadata.0123456789abcdef", { display: "Tagged Versions" }],
  ["com.example.nightly", "3.0.0-nightly.20241212.0123456789abcdef", { display: "Nightly Build" }],
];

// The installed packages come first: the long one, which has an upgrade
// unless `upgradable` is false, then `count` more packages to install, enough
// that the table scrolls. With `realWorld` the packages above follow, the one
// with tagged versions installed at the long one, and prerelease versions shown.
export function projectPageAnswers(folder, { count = 60, realWorld = false, upgradable = true } = {}) {
  const packages = [
    entry(LONG_ID, "1.0.0", { display: LONG_NAME, source: LONG_SOURCE }),
    entry(LONG_ID, "2.0.0", { display: LONG_NAME, source: LONG_SOURCE }),
    entry("com.example.shader", "1.2.0", { display: "Example Shader" }),
    entry("com.example.shader", "1.3.0-beta.1", { display: "Example Shader" }),
  ];
  if (realWorld) packages.push(...REAL_WORLD_PACKAGES.map(([name, text, options]) => entry(name, text, options)));
  for (let i = 0; i < count; i++) {
    const name = `com.example.package${String(i).padStart(2, "0")}`;
    packages.push(entry(name, "1.0.0", { display: `Example Package ${i}` }), entry(name, "1.1.0", { display: `Example Package ${i}` }));
  }
  const installed = (name, text) => {
    const { source: _, ...pkg } = packages.find((p) => p.name === name && JSON.stringify(p.version) === JSON.stringify(version(text)));
    return [name, pkg];
  };
  const answers = {
    environment_packages: packages,
    environment_repositories_info: {
      user_repositories: [
        { index: 0, id: "example.listing", url: "https://listing.example/index.json", display_name: REPOSITORY },
        { index: 1, id: "example.community", url: "https://community.example/index.json", display_name: LONG_SOURCE },
      ],
      hidden_user_repositories: [],
      hide_local_user_packages: false,
      show_prerelease_packages: realWorld,
      unreachable_repositories: [],
    },
    project_details: {
      unity: [2022, 3],
      unity_str: "2022.3.22f1",
      unity_revision: null,
      installed_packages: [
        installed(LONG_ID, upgradable ? "1.0.0" : "2.0.0"),
        installed("com.example.shader", "1.2.0"),
        ...(realWorld ? [installed("com.example.tagged", LONG_VERSION)] : []),
      ],
      should_resolve: false,
    },
    environment_unity_versions: { unity_paths: [], recommended_version: "2022.3.22f1", install_recommended_version_link: "" },
    environment_refetch_packages: null,
    project_get_unity_path: null,
    project_is_unity_launching: false,
  };
  return Object.entries(answers).flatMap(([command, value]) => {
    const path = join(folder, `${command}.json`);
    writeFileSync(path, JSON.stringify(value));
    return ["--answer", `${command}=${path}`];
  });
}

export const PROJECT_PATH = "/harness/Example Project";
export const projectPageUrl = (program) => `${program.origin}/projects/manage/?projectPath=${encodeURIComponent(PROJECT_PATH)}`;
