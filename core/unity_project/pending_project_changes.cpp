/*
 * Gathers the changes planned for a project, at most one install or removal per package name,
 * together with the conflicts found on the way. The adding methods merge compatible requests for a
 * name and answer contradictory ones with an error. build then notes editor mismatches, adds
 * removals for packages the changes leave unused, collects legacy assets and moves everything into
 * the result, so the builder is used up by it. build_no_resolve is the short path for changes that
 * only touch the manifest's dependencies.
 */
#include "core/unity_project/pending_project_changes.hpp"

#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/records/debug_text.hpp"
#include "core/unity_project/legacy_assets.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace {

using NameSet = std::set<std::string, std::less<>>;

// The bare unexpected converts to a ChangeResult of any value type, so each method can return it
// directly.
template <class... Args>
std::unexpected<ChangeConflictError> conflict_error(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(ChangeConflictError{fmt::format(format, std::forward<Args>(args)...)});
}

std::string_view install_kind(bool to_locked) { return to_locked ? "to locked" : "existing"; }

std::string set_debug_text(const NameSet& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ", ";
    first = false;
    out += records::debug_text::quoted(name);
  }
  return out + "}";
}

// Grows `set` to everything reachable from the names queued in `work` through
// `dependencies_of` (void(name, add)).
template <class DependenciesOf>
void close_over(NameSet& set, std::deque<std::string> work, DependenciesOf&& dependencies_of) {
  // Names in `work` must already be in `set`. Only names new to the set are queued, so a cycle
  // ends: from A, with A needing B and B needing A, B is added once and A is not queued again.
  while (!work.empty()) {
    auto name = std::move(work.front());
    work.pop_front();
    dependencies_of(name, [&](std::string_view dependency) {
      if (set.emplace(dependency).second) work.emplace_back(dependency);
    });
  }
}

}  // namespace

std::string_view to_string(RemoveReason reason) {
  switch (reason) {
    case RemoveReason::Requested: return "Requested";
    case RemoveReason::Legacy: return "Legacy";
    case RemoveReason::Unused: return "Unused";
  }
  // Reached only by a value outside the enumerators, where the function would otherwise end
  // without a result.
  return "Requested";
}

ChangeResult<void> PendingProjectChangesBuilder::install(environment::PackageInfo package, bool to_locked,
                                                         bool replacing) {
  const std::string& name = package.json->name;
  auto* existing = changes_.find(name);
  if (existing == nullptr) {
    changes_.insert_or_assign(name, InstallChange{package, std::nullopt, to_locked});
    return {};
  }
  auto* change = std::get_if<InstallChange>(existing);
  if (change == nullptr) return conflict_error("INTERNAL ERROR: install for removed: {}", name);
  // An entry made by add_to_dependencies has no package yet and is filled in here, keeping its
  // range, so the two calls may come in either order. A second package needs `replacing`.
  if (change->package && !replacing) {
    return conflict_error("INTERNAL ERROR: already install: {} ({} ({}) => {} ({}))", name,
                          change->package->json->version, install_kind(change->to_locked), package.json->version,
                          install_kind(to_locked));
  }
  change->package = package;
  change->to_locked = to_locked;
  return {};
}

ChangeResult<void> PendingProjectChangesBuilder::add_to_dependencies(std::string_view name,
                                                                     version::VersionRange range) {
  auto* existing = changes_.find(name);
  if (existing == nullptr) {
    changes_.insert_or_assign(name, InstallChange{std::nullopt, std::move(range), false});
    return {};
  }
  auto* change = std::get_if<InstallChange>(existing);
  if (change == nullptr) return conflict_error("INTERNAL ERROR: add_to_dependencies for removed: {}", name);
  // Unlike a package, a recorded range cannot be replaced.
  if (change->to_dependencies) return conflict_error("INTERNAL ERROR: already add_to_dependencies: {}", name);
  change->to_dependencies = std::move(range);
  return {};
}

ChangeResult<void> PendingProjectChangesBuilder::remove(std::string_view name, RemoveReason reason) {
  auto* existing = changes_.find(name);
  if (existing == nullptr) {
    changes_.insert_or_assign(name, RemoveChange{reason});
    return {};
  }
  auto* change = std::get_if<RemoveChange>(existing);
  if (change == nullptr) return conflict_error("INTERNAL ERROR: remove for installed: {}", name);
  // Repeating a removal with the same reason changes nothing; a different reason is an error.
  if (change->reason != reason) return conflict_error("INTERNAL ERROR: already remove: {}", name);
  return {};
}

ChangeResult<void> PendingProjectChangesBuilder::remove_unused(std::string_view name) {
  auto* existing = changes_.find(name);
  if (existing == nullptr) {
    changes_.insert_or_assign(name, RemoveChange{RemoveReason::Unused});
    return {};
  }
  if (std::holds_alternative<InstallChange>(*existing)) {
    return conflict_error("INTERNAL ERROR: remove_unused for installed: {}", name);
  }
  // An earlier removal keeps its reason, so one that was requested does not turn into an unused
  // one.
  return {};
}

// Creates the entry on first use, so merely calling this marks the name as conflicting. Callers
// use the reference at once, before another name is inserted.
ConflictInfo& PendingProjectChangesBuilder::conflict(std::string_view name) {
  if (auto* found = conflicts_.find(name)) return *found;
  conflicts_.insert_or_assign(name, ConflictInfo{});
  return *conflicts_.find(name);
}

void PendingProjectChangesBuilder::add_conflict(std::string_view name, std::string_view other) {
  conflict(name).packages.emplace_back(other);
}

void PendingProjectChangesBuilder::add_conflicts(std::string_view name, std::span<const std::string> others) {
  auto& packages = conflict(name).packages;
  packages.insert(packages.end(), others.begin(), others.end());
}

void PendingProjectChangesBuilder::add_unlocked_conflict(std::string_view name, std::string_view unlocked_name) {
  conflict(name).unlocked_names.emplace_back(unlocked_name);
}

void PendingProjectChangesBuilder::add_unity_conflict(std::string_view name) { conflict(name).unity_conflict = true; }

const version::VersionRange* PendingProjectChangesBuilder::new_dependency_range(std::string_view name) const {
  const auto* existing = changes_.find(name);
  if (existing == nullptr) return nullptr;
  const auto* change = std::get_if<InstallChange>(existing);
  if (change == nullptr || !change->to_dependencies) return nullptr;
  // The pointer leads into the pending change, so it is good only while that change stays in the
  // builder.
  return &*change->to_dependencies;
}

ChangeResult<PendingProjectChanges> PendingProjectChangesBuilder::build_no_resolve() && {
  // Removals and package installs can leave other packages unused, which only build works out;
  // what passes here are bare dependency ranges.
  for (const auto& [name, change] : changes_) {
    if (std::holds_alternative<RemoveChange>(change)) return conflict_error("INTERNAL ERROR: remove requires resolve");
    if (std::get<InstallChange>(change).package) {
      return conflict_error("INTERNAL ERROR: install package requires resolve");
    }
  }
  PendingProjectChanges out;
  out.package_changes = std::move(changes_);
  out.conflicts = std::move(conflicts_);
  return out;
}

ChangeResult<PendingProjectChanges> PendingProjectChangesBuilder::build(const UnityProject& project) && {
  std::vector<environment::PackageInfo> locking;
  bool declares_legacy_assets = false;
  for (const auto& [name, change] : changes_) {
    const auto* install = std::get_if<InstallChange>(&change);
    if (install == nullptr || !install->package || !install->to_locked) continue;
    locking.push_back(*install->package);
    const auto& manifest = *install->package->json;
    declares_legacy_assets =
        declares_legacy_assets || !manifest.legacy_folders.empty() || !manifest.legacy_files.empty();
  }
  // Only declared legacy assets are checked against the packages being installed.
  NameSet installing;
  if (declares_legacy_assets) {
    for (const auto& [name, change] : changes_) {
      const auto* install = std::get_if<InstallChange>(&change);
      if (install != nullptr && install->package) installing.insert(install->package->json->name);
    }
  }

  base::log_debug(kLogTarget, "checking for unity compatibility");
  for (const auto& package : locking) {
    // A mismatch is recorded as a conflict and does not stop the build.
    if (!is_compatible_with_unity(*package.json, project.unity_version())) add_unity_conflict(package.json->name);
  }

  base::log_debug(kLogTarget, "Finding unused packages");
  // This reads changes_ and may add removals to it, so it has to run before changes_ is moved into
  // the result.
  if (auto found = find_unused_packages(project); !found) return std::unexpected(std::move(found.error()));

  base::log_debug(kLogTarget, "Collecting legacy assets");
  auto legacy = find_legacy_assets(project, locking, installing);

  base::log_debug(kLogTarget, "Building PendingProjectChanges finished!");
  PendingProjectChanges out;
  out.package_changes = std::move(changes_);
  out.remove_legacy_files = std::move(legacy.files);
  out.remove_legacy_folders = std::move(legacy.folders);
  out.conflicts = std::move(conflicts_);
  return out;
}

// A package is removed as unused when it is locked, reachable from a removed or replaced package,
// and not needed by what stays. If locked A 1.0.0 needs B and C and is replaced by A 2.0.0 needing
// only B, the removable names are A, B and C, the used ones A and B, and C goes, provided nothing
// else needs it.
ChangeResult<void> PendingProjectChangesBuilder::find_unused_packages(const UnityProject& project) {
  auto locked_dependencies = [&](std::string_view name, auto&& add) {
    if (auto locked = project.get_locked(name)) {
      for (const auto& [dependency, range] : locked->dependencies) add(dependency);
    }
  };

  // The packages being removed or replaced, and everything their locked
  // versions need.
  NameSet removable;
  std::deque<std::string> work;
  for (const auto& [name, change] : changes_) {
    const auto* install = std::get_if<InstallChange>(&change);
    // An install that leaves the lock alone cannot free anything.
    if (install != nullptr && !install->to_locked) continue;
    if (!project.is_locked(name)) continue;
    if (removable.insert(name).second) work.push_back(name);
  }
  close_over(removable, std::move(work), locked_dependencies);
  base::log_debug(kLogTarget, "removable packages: {}", set_debug_text(removable));
  // Packages that were unused before this request are left alone, as the search starts from the
  // changes.
  if (removable.empty()) return {};

  // What stays needs: the unlocked folders' dependencies, the manifest's own
  // dependencies that are not removed, and everything being installed, with
  // the new versions' dependencies in place of the locked ones.
  NameSet using_set;
  // The deque was moved from, so it is cleared before reuse.
  work.clear();
  auto add_using = [&](std::string_view name) {
    if (using_set.emplace(name).second) work.emplace_back(name);
  };
  for (const auto& unlocked : project.unlocked_packages()) {
    if (!unlocked.manifest) continue;
    for (const auto& [dependency, range] : unlocked.manifest->vpm_dependencies) add_using(dependency);
  }
  for (const auto& [name, dependency] : project.vpm_manifest().dependencies()) {
    const auto* change = changes_.find(name);
    // A dependency marked for removal is no root here, but it can still be reached through another
    // package.
    if (change == nullptr || !std::holds_alternative<RemoveChange>(*change)) add_using(name);
  }
  for (const auto& [name, change] : changes_) {
    if (std::holds_alternative<InstallChange>(change)) add_using(name);
  }
  close_over(using_set, std::move(work), [&](std::string_view name, auto&& add) {
    const auto* change = changes_.find(name);
    const auto* install = change ? std::get_if<InstallChange>(change) : nullptr;
    // An install entry holding only a dependency range brings no new manifest, so the locked
    // version's dependencies count, as they do for names without a change.
    if (install != nullptr && install->package) {
      for (const auto& [dependency, range] : install->package->json->vpm_dependencies) add(dependency);
    } else {
      locked_dependencies(name, add);
    }
  });
  base::log_debug(kLogTarget, "using packages: {}", set_debug_text(using_set));

  for (const auto& [name, locked] : project.vpm_manifest().all_locked()) {
    // Every name with an install change is in using_set, so remove_unused is not called for one.
    // Names already being removed may pass through and keep their reason.
    if (using_set.contains(name) || !removable.contains(name)) continue;
    if (auto removed = remove_unused(name); !removed) return removed;
  }
  return {};
}

}  // namespace brumo_vpm::unity_project
