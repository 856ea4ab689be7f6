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
  const [core, pre = ""] = text.split("-");
  const [major, minor, patch] = core.split(".").map(Number);
  return { major, minor, patch, pre, build: "" };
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

// The installed packages come first: the long one, which has an upgrade, then
// `count` more packages to install, enough that the table scrolls.
export function projectPageAnswers(folder, { count = 60 } = {}) {
  const packages = [
    entry(LONG_ID, "1.0.0", { display: LONG_NAME, source: LONG_SOURCE }),
    entry(LONG_ID, "2.0.0", { display: LONG_NAME, source: LONG_SOURCE }),
    entry("com.example.shader", "1.2.0", { display: "Example Shader" }),
    entry("com.example.shader", "1.3.0-beta.1", { display: "Example Shader" }),
  ];
  for (let i = 0; i < count; i++) {
    const name = `com.example.package${String(i).padStart(2, "0")}`;
    packages.push(entry(name, "1.0.0", { display: `Example Package ${i}` }), entry(name, "1.1.0", { display: `Example Package ${i}` }));
  }
  const { source: _, ...installedLong } = packages[0];
  const { source: __, ...installedShader } = packages[2];
  const answers = {
    environment_packages: packages,
    environment_repositories_info: {
      user_repositories: [
        { index: 0, id: "example.listing", url: "https://listing.example/index.json", display_name: REPOSITORY },
        { index: 1, id: "example.community", url: "https://community.example/index.json", display_name: LONG_SOURCE },
      ],
      hidden_user_repositories: [],
      hide_local_user_packages: false,
      show_prerelease_packages: false,
    },
    project_details: {
      unity: [2022, 3],
      unity_str: "2022.3.22f1",
      unity_revision: null,
      installed_packages: [
        [LONG_ID, installedLong],
        ["com.example.shader", installedShader],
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
