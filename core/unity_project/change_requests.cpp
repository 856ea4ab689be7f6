/*
 * Turns package names from a request into a change set for the project, either removing those
 * packages or installing their locked versions again. Both functions check names against the lock,
 * record each accepted one in a PendingProjectChangesBuilder and finish with build, which consumes
 * the builder. An error on the way returns early and the half-filled builder is dropped.
 */
#include "core/unity_project/change_requests.hpp"

#include <set>
#include <string_view>

#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/package_resolution.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {

namespace {

// The removal error has no alternative for a builder conflict, so only its message survives, as an
// IoError of kind Other.
RemovePackageError removal_failed(ChangeConflictError error) {
  return RemovePackageError{base::IoError(base::IoErrorKind::Other, std::move(error.message))};
}

}  // namespace

std::expected<PendingProjectChanges, RemovePackageError> request_package_removal(const UnityProject& project,
                                                                                 std::span<const std::string> names) {
  std::vector<std::string> not_locked;
  for (const auto& name : names) {
    if (!project.is_locked(name)) not_locked.push_back(name);
  }
  if (!not_locked.empty()) return std::unexpected(RemovePackageError{RemovePackageError::NotInstalled{not_locked}});

  // The set holds views into `names`, and it folds repeated names so that each removal is recorded
  // once.
  const std::set<std::string_view> requested(names.begin(), names.end());
  // Names whose dependents still have to be reported. If "a" is removed while "b" stays and lists
  // "a" as legacy, "a" leaves this set, so a package "c" depending on "a" raises no conflict. "a"
  // is still removed, because the removals run over `requested`.
  std::set<std::string_view> checked = requested;
  // A package that stays and declares a removed one as its legacy package
  // replaces it: whoever depends on the removed name is served by it.
  for (const auto* manifest : project.all_installed_packages()) {
    if (requested.contains(manifest->name)) continue;
    for (const auto& legacy : manifest->legacy_packages) checked.erase(legacy);
  }

  PendingProjectChangesBuilder builder;
  for (const auto& package : project.all_packages()) {
    // A package that is leaving too cannot be broken by the removal.
    if (requested.contains(package.name)) continue;
    for (const auto removed : checked) {
      if (package.dependencies.contains(removed)) builder.add_conflict(removed, package.name);
    }
  }
  for (const auto name : requested) {
    if (auto removed = builder.remove(name, RemoveReason::Requested); !removed) {
      return std::unexpected(removal_failed(std::move(removed.error())));
    }
  }
  auto built = std::move(builder).build(project);
  if (!built) return std::unexpected(removal_failed(std::move(built.error())));
  return std::move(*built);
}

std::expected<PendingProjectChanges, ReinstallRequestError> request_package_reinstall(
    const UnityProject& project, const environment::PackageCollection& collection, std::span<const std::string> names) {
  PendingProjectChangesBuilder builder;
  PackageResolutionContext missing;
  std::set<std::string_view> seen;
  for (const auto& name : names) {
    const auto locked = project.get_locked(name);
    if (!locked) return std::unexpected(ReinstallPackageError{ReinstallPackageError::NotInstalled{name}});
    if (!seen.insert(name).second) continue;
    auto found = find_package_by_name(collection, name, VersionSelector::specific_version(locked->version));
    if (!found) {
      // Misses are gathered rather than returned at once, so that one error can name them all.
      missing.add_dependency_range(name, version::VersionRange::specific(locked->version));
      continue;
    }
    // Each name is recorded once, only as an install: this cannot conflict.
    (void)builder.install_already_locked(*found);
  }
  if (!missing.empty()) {
    return std::unexpected(ReinstallPackageError{DependenciesNotFound{missing.missing_dependencies()}});
  }
  auto built = std::move(builder).build(project);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(*built);
}

}  // namespace brumo_vpm::unity_project
