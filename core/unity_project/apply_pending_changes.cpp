#include "core/unity_project/apply_pending_changes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/tasks.hpp"
#include "core/environment/package_installer.hpp"
#include "core/io/beneath.hpp"
#include "core/io/safe_name.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/legacy_assets.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApplyLogTarget = "brumo_vpm::unity_project::pending_project_changes";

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

// A staged file gets the mode of the file it replaces, as a whole-file write
// in place would keep it.
void keep_mode(const io::EnvironmentIo& io, const fs::path& target, const io::File& staged) {
  auto from = io.resolve(target);
  struct stat status = {};
  if (!from || staged.descriptor() < 0 || ::stat(from->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  (void)::fchmod(staged.descriptor(), status.st_mode & 07777);
}

// Writes `text` into the work folder, where the swap of `path` takes it from.
// Written in place and synced: the plan that names it is decided only after,
// and until then the journal removes the whole work folder, whatever is in it.
base::IoResult<Swap> stage_file(const io::EnvironmentIo& io, const ApplyJournal& journal, std::size_t index,
                                const fs::path& path, std::string_view text) {
  const fs::path slot = std::to_string(index);
  const fs::path incoming = journal.stage_folder() / slot / path.filename();
  if (auto made = io.create_dir_all(incoming.parent_path()); !made) return std::unexpected(std::move(made.error()));
  if (auto made = io.create_dir_all(journal.aside_folder() / slot); !made)
    return std::unexpected(std::move(made.error()));
  auto file = io.open_with_options({.write = true, .truncate = true, .create = true}, incoming);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = (*file)->write_all(text); !written) return std::unexpected(std::move(written.error()));
  keep_mode(io, path, **file);
  if (auto synced = (*file)->sync_all(); !synced) return std::unexpected(std::move(synced.error()));
  if (auto closed = (*file)->close(); !closed) return std::unexpected(std::move(closed.error()));
  return Swap{Swap::Kind::File, path.generic_string(), path, journal.aside_folder() / slot / path.filename(), incoming};
}

// What an apply does at one path of the project: moves or removes what
// stands there, a link as a link (a package folder, a legacy asset), or
// writes through it (the work folder, a file replaced whole), where a link
// at the end is refused as one on the way.
enum class AtPath : std::uint8_t { MovesWhatStands, WritesThrough };

// Refuses the whole change, before anything is made or moved, when a link
// stands on the way to one of its paths, naming the link. The file access
// refuses each such step anyway; this keeps a change from going half through
// (its legacy steps come last) and tells the user at once. What cannot be
// looked at is left to the step itself.
base::IoResult<void> refuse_links(const io::EnvironmentIo& io, const std::vector<std::pair<fs::path, AtPath>>& paths) {
  for (const auto& [path, at] : paths) {
    auto link = io.find_link(path);
    if (!link || !*link) continue;
    if (at == AtPath::MovesWhatStands && **link == path.lexically_normal()) continue;
    auto root = io.resolve("");
    return std::unexpected(io::beneath::link_in_the_way(root ? *root : fs::path(), **link));
  }
  return {};
}

// The paths of an apply: its work folder, the package folders it moves, the
// files it replaces and the legacy assets it removes.
std::vector<std::pair<fs::path, AtPath>> apply_paths(const WorkingLists& lists, const std::vector<ReplacedFile>& files,
                                                     const PendingProjectChanges& changes,
                                                     const std::set<std::string, std::less<>>& installing) {
  std::vector<std::pair<fs::path, AtPath>> paths{{ApplyJournal::folder(), AtPath::WritesThrough}};
  for (const auto& name : lists.touched) paths.emplace_back(packages_folder(name), AtPath::MovesWhatStands);
  for (const auto& file : files) paths.emplace_back(file.path, AtPath::WritesThrough);
  for (const auto* assets : {&changes.remove_legacy_files, &changes.remove_legacy_folders}) {
    for (const auto& asset : *assets) {
      if (is_protected_legacy_path(asset.path, installing)) continue;
      fs::path meta = asset.path;
      meta += ".meta";
      paths.emplace_back(asset.path, AtPath::MovesWhatStands);
      paths.emplace_back(std::move(meta), AtPath::MovesWhatStands);
    }
  }
  return paths;
}

}  // namespace

base::IoResult<void> EnvironmentPackageInstaller::install_package(const io::EnvironmentIo& project,
                                                                  const environment::PackageInfo& package,
                                                                  const fs::path& target, std::stop_token abort) const {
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
                          const environment::PackageInfo& package, const fs::path& base_folder, FirstError& first_error,
                          std::stop_source& abort) {
  auto installed = installer.install_package(project, package, base_folder / package.json->name, abort.get_token());
  if (installed) return;
  first_error.offer(std::move(installed.error()));
  abort.request_stop();
}

void UnityProject::remove_legacy_file(const fs::path& path) const { remove_legacy_asset(path, io_->remove_file(path)); }

void UnityProject::remove_legacy_folder(const fs::path& path) const {
  remove_legacy_asset(path, io_->remove_dir_all(path));
}

// Unity keeps a ".meta" file beside every asset; a missing one is fine.
void UnityProject::remove_legacy_asset(const fs::path& path, base::IoResult<void> removed) const {
  if (!removed) {
    base::log_error(kApplyLogTarget, "error removing legacy asset at {}: {}", path.string(),
                    removed.error().describe());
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
  return apply(installer, std::move(changes), {}, nullptr, 0);
}

base::IoResult<void> UnityProject::apply_pending_changes(const PackageInstaller& installer,
                                                         PendingProjectChanges changes,
                                                         std::vector<ReplacedFile> replaced) {
  return apply(installer, std::move(changes), std::move(replaced), nullptr, 0);
}

base::IoResult<void> UnityProject::apply(const PackageInstaller& installer, PendingProjectChanges changes,
                                         std::vector<ReplacedFile> replaced, std::optional<ApplyJournal>* held,
                                         std::uint64_t until_major) {
  auto lists = working_lists(changes);
  if (!lists) return std::unexpected(std::move(lists.error()));
  const auto& io = *io_;
  std::set<std::string, std::less<>> installing;
  for (const auto& package : lists->installs) installing.insert(package.json->name);

  // The manifests as the change leaves them, taken into the project only
  // once it is done.
  VpmManifest vpm = vpm_manifest_;
  for (const auto& [name, change] : changes.package_changes) {
    const auto* install = std::get_if<InstallChange>(&change);
    if (install == nullptr) continue;
    if (install->package && install->to_locked) {
      const auto& manifest = *install->package->json;
      vpm.add_locked(manifest.name, manifest.version, manifest.vpm_dependencies);
    }
    if (install->to_dependencies) vpm.add_dependency(name, version::DependencyRange{*install->to_dependencies});
  }
  vpm.remove_packages(lists->removals);
  std::vector<ReplacedFile> files;
  if (auto text = vpm.text_to_save()) files.push_back({fs::path(VpmManifest::kPath), std::move(*text)});
  if (auto text = upm_manifest_.text_to_save()) files.push_back({fs::path(UpmManifest::kPath), std::move(*text)});
  for (auto& file : replaced) {
    if (!is_replaced_file(file.path)) {
      return base::io_error(base::IoErrorKind::InvalidInput,
                            fmt::format("a package change does not replace {}", file.path.generic_string()));
    }
    files.push_back(std::move(file));
  }

  if (auto refused = refuse_links(io, apply_paths(*lists, files, changes, installing)); !refused) return refused;

  // Dropped before its plan is decided, the journal takes its work folder
  // with it: nothing in the project has moved by then.
  auto journal = ApplyJournal::begin(io_);
  if (!journal) return std::unexpected(std::move(journal.error()));

  // Nothing under Packages changes until every package is in place.
  FirstError first_error;
  std::stop_source abort;
  (void)base::tasks::fan_out(base::tasks::shared_pool(), lists->installs.size(), {}, [&](std::size_t index) {
    install_package_task(installer, io, lists->installs[index], journal->install_folder(), first_error, abort);
  });
  if (auto failed = first_error.take()) return std::unexpected(std::move(*failed));

  // The plan: every package folder touched, then the files replaced whole,
  // then the legacy assets.
  std::vector<Swap> plan;
  std::set<std::string, std::less<>> planned;
  for (const auto& name : lists->touched) {
    if (!planned.insert(name).second) continue;
    Swap swap{Swap::Kind::Package, name, packages_folder(name), journal->remove_folder() / name, std::nullopt};
    if (installing.contains(name)) swap.incoming = journal->install_folder() / name;
    plan.push_back(std::move(swap));
  }
  std::size_t slot = 0;
  for (const auto& file : files) {
    auto swap = stage_file(io, *journal, slot++, file.path, file.text);
    if (!swap) return std::unexpected(std::move(swap.error()));
    plan.push_back(std::move(*swap));
  }

  // A legacy asset leaves with the old packages; one whose path the journal
  // cannot hold (not UTF-8) is deleted in place once the change is done.
  std::vector<std::pair<const LegacyAsset*, bool>> in_place;
  std::set<fs::path> planned_paths;
  for (const auto& swap : plan) planned_paths.insert(swap.path);
  auto legacy = [&](const LegacyAsset& asset, bool folder) -> base::IoResult<void> {
    if (is_protected_legacy_path(asset.path, installing)) {
      base::log_warn(
          kApplyLogTarget,
          "refusing to remove legacy asset at {}: it is a whole package or root folder, or a project manifest",
          asset.path.string());
      return {};
    }
    if (!base::paths::to_utf8(asset.path)) {
      in_place.emplace_back(&asset, folder);
      return {};
    }
    fs::path meta = asset.path;
    meta += ".meta";
    // Named twice, or as a package folder this change moves anyway.
    if (planned_paths.contains(asset.path) || planned_paths.contains(meta)) return {};
    if (!journal_may_name_legacy_path(asset.path, installing)) {
      base::log_warn(kApplyLogTarget,
                     "refusing to remove legacy asset at {}: not a plain path under Assets or Packages",
                     asset.path.string());
      return {};
    }
    planned_paths.insert(asset.path);
    planned_paths.insert(meta);
    const fs::path aside = journal->aside_folder() / std::to_string(slot++);
    if (auto made = io.create_dir_all(aside); !made) return made;
    plan.push_back(
        {Swap::Kind::Legacy, asset.path.generic_string(), asset.path, aside / asset.path.filename(), std::nullopt});
    plan.push_back({Swap::Kind::LegacyCompanion, meta.generic_string(), meta, aside / meta.filename(), std::nullopt});
    return {};
  };
  for (const auto& asset : changes.remove_legacy_files) {
    if (auto planned_asset = legacy(asset, false); !planned_asset) return planned_asset;
  }
  for (const auto& asset : changes.remove_legacy_folders) {
    if (auto planned_asset = legacy(asset, true); !planned_asset) return planned_asset;
  }

  std::optional<std::uint64_t> held_until;
  if (held != nullptr) held_until = until_major;
  if (auto ran = journal->decide_and_run(std::move(plan), held_until); !ran) return ran;
  vpm_manifest_ = std::move(vpm);
  vpm_manifest_.mark_saved();
  upm_manifest_.mark_saved();
  if (held != nullptr) {
    journal->hold();
    held->emplace(std::move(*journal));
  } else {
    journal->finish();
  }
  for (const auto& [asset, folder] : in_place) {
    if (folder) {
      remove_legacy_folder(asset->path);
    } else {
      remove_legacy_file(asset->path);
    }
  }
  return {};
}

}  // namespace brumo_vpm::unity_project
