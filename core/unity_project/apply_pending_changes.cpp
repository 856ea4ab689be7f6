#include "core/unity_project/apply_pending_changes.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/tasks.hpp"
#include "core/environment/package_installer.hpp"
#include "core/io/safe_name.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/legacy_assets.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApplyLogTarget = "brumo_vpm::unity_project::pending_project_changes";
const fs::path kTempFolder = "Temp";
const fs::path kApplyFolders = kTempFolder / "brumo";

// The lists an apply works through, taken from the change set once.
struct WorkingLists {
  std::vector<environment::PackageInfo> installs;
  std::vector<std::string> removals;
  // Folders to move out of Packages: installed and removed packages, then
  // the unlocked folders that stand where a package goes.
  std::vector<std::string> touched;
};

// Every name becomes a folder name below Packages or a temporary folder, so
// each must be one safe path component before any folder is touched.
base::IoResult<WorkingLists> working_lists(const PendingProjectChanges& changes) {
  WorkingLists lists;
  for (const auto& [name, change] : changes.package_changes) {
    if (const auto* install = std::get_if<InstallChange>(&change)) {
      if (!install->package) continue;
      lists.installs.push_back(*install->package);
      lists.touched.push_back(install->package->json->name);
    } else {
      lists.removals.push_back(name);
      lists.touched.push_back(name);
    }
  }
  for (const auto& [name, conflict] : changes.conflicts) {
    lists.touched.insert(lists.touched.end(), conflict.unlocked_names.begin(), conflict.unlocked_names.end());
  }
  for (const auto& name : lists.touched) {
    if (auto safe = io::check_safe_path_component(name, "package name"); !safe) {
      return std::unexpected(std::move(safe.error()));
    }
  }
  return lists;
}

fs::path packages_folder(std::string_view name) { return fs::path("Packages") / name; }

// Removes this apply's own folder, then Temp/brumo and Temp when nothing else
// is left in them: another apply's folder, a rescue copy a failed rollback
// kept, or a running editor's files stay.
void clean_up(const io::EnvironmentIo& io, const fs::path& temp_folder) {
  (void)io.remove_dir_all(temp_folder);
  (void)io.remove_dir(kApplyFolders);
  (void)io.remove_dir(kTempFolder);
}

// Moves every folder back where it came from. Stops at the first failure,
// leaving the failing name and those not yet tried in the lists.
base::IoResult<void> roll_back(const io::EnvironmentIo& io, ApplyTempFolders& folders) {
  while (!folders.installed.empty()) {
    const auto& name = folders.installed.front();
    if (auto moved = io.rename(packages_folder(name), folders.install_folder / name); !moved) return moved;
    folders.installed.erase(folders.installed.begin());
  }
  while (!folders.removed.empty()) {
    const auto& name = folders.removed.front();
    if (auto moved = io.rename(folders.remove_folder / name, packages_folder(name)); !moved) return moved;
    folders.removed.erase(folders.removed.begin());
  }
  return {};
}

base::IoError fail_and_roll_back(const io::EnvironmentIo& io, const fs::path& temp_folder, ApplyTempFolders& folders,
                                 base::IoError error) {
  if (auto rolled_back = roll_back(io, folders); !rolled_back) {
    // The temporary folder now holds packages that belong in Packages.
    return RollingBackError{std::move(error), std::move(rolled_back.error()), folders.installed, folders.removed}
        .to_io_error();
  }
  clean_up(io, temp_folder);
  return error;
}

}  // namespace

base::IoResult<void> EnvironmentPackageInstaller::install_package(const io::EnvironmentIo& project,
                                                                  const environment::PackageInfo& package,
                                                                  const fs::path& target,
                                                                  std::stop_token abort) const {
  std::stop_source either;
  const auto forward = [&either] { either.request_stop(); };
  std::stop_callback on_abort(abort, forward);
  std::stop_callback on_stop(stop_, forward);
  return environment::package_installer::install_package(environment_, http_, project, package, target,
                                                         either.get_token(), {.report = report_});
}

bool FirstError::offer(base::IoError error) {
  std::lock_guard lock(mutex_);
  if (error_) return false;
  error_ = std::move(error);
  return true;
}

std::optional<base::IoError> FirstError::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

void install_package_task(const PackageInstaller& installer, const io::EnvironmentIo& project,
                          const environment::PackageInfo& package, const fs::path& base_folder,
                          FirstError& first_error, std::stop_source& abort) {
  auto installed = installer.install_package(project, package, base_folder / package.json->name, abort.get_token());
  if (installed) return;
  first_error.offer(std::move(installed.error()));
  abort.request_stop();
}

void UnityProject::remove_legacy_file(const fs::path& path) const {
  remove_legacy_asset(path, io_->remove_file(path));
}

void UnityProject::remove_legacy_folder(const fs::path& path) const {
  remove_legacy_asset(path, io_->remove_dir_all(path));
}

// Unity keeps a ".meta" file beside every asset; a missing one is fine.
void UnityProject::remove_legacy_asset(const fs::path& path, base::IoResult<void> removed) const {
  if (!removed) {
    base::log_error(kApplyLogTarget, "error removing legacy asset at {}: {}", path.string(), removed.error().describe());
  }
  fs::path meta = path;
  meta += ".meta";
  if (auto removed_meta = io_->remove_file(meta);
      !removed_meta && removed_meta.error().kind() != base::IoErrorKind::NotFound) {
    base::log_error(kApplyLogTarget, "error removing legacy asset at {}: {}", meta.string(),
                    removed_meta.error().describe());
  }
}

base::IoResult<void> UnityProject::apply_pending_changes(const PackageInstaller& installer,
                                                         PendingProjectChanges changes) {
  auto lists = working_lists(changes);
  if (!lists) return std::unexpected(std::move(lists.error()));
  auto uuid = base::uuid_v4();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  const fs::path temp_folder = kApplyFolders / *uuid;
  ApplyTempFolders folders(temp_folder);
  const auto& io = *io_;

  if (auto created = io.create_dir_all(folders.remove_folder); !created) return created;
  if (auto created = io.create_dir_all(folders.install_folder); !created) return created;

  // Nothing under Packages changes until every package is in place.
  FirstError first_error;
  std::stop_source abort;
  (void)base::tasks::fan_out(base::tasks::shared_pool(), lists->installs.size(), {}, [&](std::size_t index) {
    install_package_task(installer, io, lists->installs[index], folders.install_folder, first_error, abort);
  });
  if (auto failed = first_error.take()) {
    return std::unexpected(fail_and_roll_back(io, temp_folder, folders, std::move(*failed)));
  }

  for (const auto& name : lists->touched) {
    if (std::find(folders.removed.begin(), folders.removed.end(), name) != folders.removed.end()) continue;
    auto moved = io.rename(packages_folder(name), folders.remove_folder / name);
    if (moved) {
      folders.removed.push_back(name);
    } else if (moved.error().kind() != base::IoErrorKind::NotFound) {
      return std::unexpected(fail_and_roll_back(io, temp_folder, folders, std::move(moved.error())));
    }
  }
  for (const auto& package : lists->installs) {
    const auto& name = package.json->name;
    if (auto moved = io.rename(folders.install_folder / name, packages_folder(name)); !moved) {
      return std::unexpected(fail_and_roll_back(io, temp_folder, folders, std::move(moved.error())));
    }
    folders.installed.push_back(name);
  }

  for (const auto& [name, change] : changes.package_changes) {
    const auto* install = std::get_if<InstallChange>(&change);
    if (install == nullptr) continue;
    if (install->package && install->to_locked) {
      const auto& manifest = *install->package->json;
      vpm_manifest_.add_locked(manifest.name, manifest.version, manifest.vpm_dependencies);
    }
    if (install->to_dependencies) vpm_manifest_.add_dependency(name, version::DependencyRange{*install->to_dependencies});
  }
  vpm_manifest_.remove_packages(lists->removals);
  if (auto saved = save(); !saved) {
    return std::unexpected(fail_and_roll_back(io, temp_folder, folders, std::move(saved.error())));
  }
  clean_up(io, temp_folder);

  // Last, once the manifests are saved: a rollback cannot bring deleted
  // assets back.
  std::set<std::string, std::less<>> installing;
  for (const auto& package : lists->installs) installing.insert(package.json->name);
  struct Deletion {
    const LegacyAsset* asset;
    bool folder;
  };
  std::vector<Deletion> deletions;
  for (const auto& asset : changes.remove_legacy_files) deletions.push_back({&asset, false});
  for (const auto& asset : changes.remove_legacy_folders) deletions.push_back({&asset, true});
  (void)base::tasks::fan_out(base::tasks::shared_pool(), deletions.size(), {}, [&](std::size_t index) {
    const auto& [asset, folder] = deletions[index];
    if (is_protected_legacy_path(asset->path, installing)) {
      base::log_warn(kApplyLogTarget, "refusing to remove legacy asset at {}: it is a whole package or root folder, or a project manifest",
                     asset->path.string());
      return;
    }
    if (folder) {
      remove_legacy_folder(asset->path);
    } else {
      remove_legacy_file(asset->path);
    }
  });
  return {};
}

}  // namespace brumo_vpm::unity_project
