#pragma once
// A Unity project as one request sees it: its two package manifests, the
// package folders under Packages and the editor version it was saved with.
// A snapshot of the disk at load time; the manifests change in memory and
// reach the disk only through save() (or an apply, which saves).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/records/package_manifest.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/migrate_unity_2022.hpp"
#include "core/unity_project/migrate_vpm.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/project_text.hpp"
#include "core/unity_project/upm_manifest.hpp"
#include "core/unity_project/vpm_manifest.hpp"
#include "core/version/unity_version.hpp"

namespace brumo_vpm::unity_project {

class PackageInstaller;
class ApplyJournal;
struct ReplacedFile;

// The lock file a Unity editor holds while it has a project open, relative to
// the project.
inline constexpr std::string_view kUnityLockFile = "Temp/UnityLockFile";
// Whether a Unity editor has the project of `io` open (holds its lock file).
bool is_open_in_unity(const io::EnvironmentIo& project);
// The editor version a project was last saved with
// (ProjectSettings/ProjectVersion.txt).
base::IoResult<version::UnityVersion> saved_editor_version(const io::EnvironmentIo& project);
enum class AddPackageOperation : std::uint8_t;

// A folder under Packages that is not an installed locked package. The
// manifest is there when its package.json could be read, whatever its name.
struct UnlockedPackage {
  std::string folder_name;
  std::optional<records::PackageManifest> manifest;
};

class UnityProject {
 public:
  static constexpr std::string_view kLogTarget = "brumo_vpm::unity_project";

  // Reads the project through `io`, which must be rooted at the project
  // folder; the project keeps it. Finishes or undoes first what a kill left
  // of a package change that the program's data folder proves its own
  // (apply_journal.hpp); otherwise the only write is the
  // rewrite of a VPM manifest that still holds the text "3.2-3.8". Every package name the VPM
  // manifest holds must be one safe path component, since names become
  // folder names under Packages: a manifest with another name fails the load.
  static base::IoResult<UnityProject> load(std::shared_ptr<const io::EnvironmentIo> io);
  static base::IoResult<UnityProject> load(const std::filesystem::path& project_folder);

  const io::EnvironmentIo& io() const { return *io_; }
  const VpmManifest& vpm_manifest() const { return vpm_manifest_; }
  VpmManifest& vpm_manifest() { return vpm_manifest_; }
  const UpmManifest& upm_manifest() const { return upm_manifest_; }
  UpmManifest& upm_manifest() { return upm_manifest_; }
  // Keyed by folder name, which equals the manifest's name and is locked.
  const std::unordered_map<std::string, records::PackageManifest>& installed_packages() const {
    return installed_packages_;
  }
  // In the order the folder listing gave them.
  const std::vector<UnlockedPackage>& unlocked_packages() const { return unlocked_packages_; }
  const version::UnityVersion& unity_version() const { return unity_version_; }
  // The text in parentheses of "m_EditorVersionWithRevision:", when that line exists.
  const std::optional<std::string>& unity_revision() const { return unity_revision_; }

  // Names compare byte for byte.
  std::optional<LockedDependencyInfo> get_locked(std::string_view name) const { return vpm_manifest_.get_locked(name); }
  bool is_locked(std::string_view name) const { return vpm_manifest_.all_locked().contains(name); }
  bool has_upm_dependency(std::string_view name) const { return upm_manifest_.has_dependency(name); }
  const records::PackageManifest* get_installed_package(std::string_view name) const;

  // Every locked entry, then every unlocked package folder with a manifest.
  std::vector<LockedDependencyInfo> all_packages() const;
  // The installed locked packages (in no order), then the unlocked package
  // folders' manifests.
  std::vector<const records::PackageManifest*> all_installed_packages() const;

  // Whether the packages on disk have drifted from what the VPM manifest
  // asks for: a locked package missing or at another version, or a
  // dependency (of the project or of an unlocked package) that nothing
  // present provides. Logs the first drift it finds at Info.
  bool should_resolve() const;

  // The changes that put `packages` (versions of `collection`, which must
  // outlive the result) into the project, with what they need. Nothing is
  // written; the project is only read.
  std::expected<PendingProjectChanges, AddPackageError> add_package(const environment::PackageCollection& collection,
                                                                    std::span<const environment::PackageInfo> packages,
                                                                    AddPackageOperation operation,
                                                                    bool allow_prerelease) const;
  // The changes that bring the project's packages in line with its VPM
  // manifest: every locked version installed again, dependencies without a
  // locked version and what unlocked packages need resolved.
  std::expected<PendingProjectChanges, ResolvePackageError> resolve(
      const environment::PackageCollection& collection) const;

  // From the VPM manifest as loaded, then the Unity package manifest, then the
  // SDK assemblies under Assets. Never fails: an unreadable file counts as missing.
  ProjectType detect_project_type() const;

  // Writes each manifest whose changed flag is set (VPM manifest first) and
  // clears its flag; stops at the first failure, which leaves that flag set.
  base::IoResult<void> save();

  // Carries a confirmed change set out: installs into a work folder inside
  // the project and stages the new manifests (and `replaced`) there, then
  // swaps the package folders and files in and the legacy assets out, all of
  // it under a journal that lets the next open finish or undo what a kill cut
  // (apply_journal.hpp). A failing swap puts everything back; when that fails
  // too, the error text is RollingBackError's and the work folder is kept.
  base::IoResult<void> apply_pending_changes(const PackageInstaller& installer, PendingProjectChanges changes);
  base::IoResult<void> apply_pending_changes(const PackageInstaller& installer, PendingProjectChanges changes,
                                             std::vector<ReplacedFile> replaced);

  // Turns a project that carries the SDK as plain assets into one that gets
  // it as VPM packages: installs the SDK package and every curated package
  // whose legacy copy is in the project (deleting those copies), then turns
  // the new input system's native backends on in the project's settings.
  std::expected<void, MigrateVpmError> migrate_vpm(const PackageInstaller& installer,
                                                   const environment::PackageCollection& collection,
                                                   bool include_prerelease);
  // Prepares a Unity 2019 project for Unity 2022: drops the two XR standalone
  // packages from Packages/manifest.json and moves every locked SDK package
  // (and the resolver) to its newest release for Unity 2022.3. With `held`,
  // the old packages and manifest stay aside until *held is finished or
  // dropped, so that a kill before the editor has moved the project to 2022
  // lets the next open undo the move (ApplyJournal::hold).
  std::expected<void, MigrateUnity2022Error> migrate_unity_2022(const PackageInstaller& installer,
                                                                const environment::PackageCollection& collection,
                                                                std::optional<ApplyJournal>* held = nullptr);

  // Delete one legacy asset and its ".meta" companion; failures are logged.
  void remove_legacy_file(const std::filesystem::path& path) const;
  void remove_legacy_folder(const std::filesystem::path& path) const;

 private:
  // Logs the outcome of removing the asset at `path`, then removes its ".meta".
  void remove_legacy_asset(const std::filesystem::path& path, base::IoResult<void> removed) const;
  // The apply; with `held`, kept undoable until the editor version reaches
  // `until_major` (ApplyJournal::hold).
  base::IoResult<void> apply(const PackageInstaller& installer, PendingProjectChanges changes,
                             std::vector<ReplacedFile> replaced, std::optional<ApplyJournal>* held,
                             std::uint64_t until_major);

  UnityProject(std::shared_ptr<const io::EnvironmentIo> io, VpmManifest vpm, UpmManifest upm)
      : io_(std::move(io)), vpm_manifest_(std::move(vpm)), upm_manifest_(std::move(upm)) {}

  std::shared_ptr<const io::EnvironmentIo> io_;
  VpmManifest vpm_manifest_;
  UpmManifest upm_manifest_;
  std::unordered_map<std::string, records::PackageManifest> installed_packages_;
  std::vector<UnlockedPackage> unlocked_packages_;
  version::UnityVersion unity_version_;
  std::optional<std::string> unity_revision_;
};

}  // namespace brumo_vpm::unity_project
