#pragma once
// Legacy assets: files and folders that older copies of a package put straight
// into a project, which installing the package as a VPM package deletes. A
// package names them in legacyFolders and legacyFiles, by path and optionally
// by the GUID Unity keeps in the asset's .meta file (the user may have moved
// the asset since).

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/project_text.hpp"

namespace brumo_vpm::unity_project {

struct FoundLegacyAssets {
  std::vector<LegacyAsset> files;
  std::vector<LegacyAsset> folders;
};

// The declared legacy assets of `packages` that exist in the project: at the
// declared path when it is a safe path under Assets or Packages, else (or
// when nothing of the right kind is there) by GUID anywhere under Assets.
// Paths that would delete a whole root folder, the folder of a package in
// `installing` or a package manifest are refused. Never fails: what cannot be
// read is left out.
FoundLegacyAssets find_legacy_assets(const UnityProject& project, std::span<const environment::PackageInfo> packages,
                                     const std::set<std::string, std::less<>>& installing);

// The GUID of the first line of a .meta file that starts with "guid: ";
// nullopt when the file cannot be read, a line before it is not UTF-8, or that
// line holds no valid GUID.
std::optional<Guid> read_meta_guid(const io::EnvironmentIo& io, const std::filesystem::path& path);

// Whether deleting `path` would take what the project cannot lose: "Assets"
// or "Packages" itself, the folder (or anything inside the folder) of a
// package named in `installing`, or one of the two package manifests
// "Packages/vpm-manifest.json" and "Packages/manifest.json".
bool is_protected_legacy_path(const std::filesystem::path& path, const std::set<std::string, std::less<>>& installing);

}  // namespace brumo_vpm::unity_project
