/*
 * Computes the changes that bring a project back in line with its manifest, and answers quickly
 * whether that is needed. UnityProject::resolve first records the locked packages at their locked
 * versions, then runs two passes that feed the same builder and the same list of missing
 * dependencies, and finally lets the builder complete the change set. The order matters, because
 * the second pass reads from the builder what the first one locked. Both passes hand their
 * starting packages to run_pass, which does the resolution and records the outcome. should_resolve
 * needs no package collection and compares only what the project has already loaded.
 */
#include "core/unity_project/resolve.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/log.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace package_resolution {
namespace {

using Mode = version::PrereleaseAcceptance;

std::unexpected<ResolvePackageError> failed(auto error) {
  return std::unexpected(ResolvePackageError{std::move(error)});
}

bool any_prerelease(const std::vector<environment::PackageInfo>& packages) {
  return std::any_of(packages.begin(), packages.end(),
                     [](const environment::PackageInfo& p) { return p.json->version.is_prerelease(); });
}

// One run of the loop from `initial` over the project (with the locked view
// `locked`, see ResolutionState::add_project). Every package it picks is
// locked; one named in `roots` also becomes a dependency at its version.
std::expected<void, ResolvePackageError> run_pass(std::vector<environment::PackageInfo> initial,
                                                  const std::vector<LockedDependencyInfo>* locked,
                                                  const std::unordered_set<std::string_view>& roots,
                                                  const UnityProject& project,
                                                  const environment::PackageCollection& collection,
                                                  PendingProjectChangesBuilder& builder,
                                                  PackageResolutionContext& missing) {
  // Read before the list moves into the state: the order in which a call's
  // arguments are evaluated is unspecified.
  const bool allow_prerelease = any_prerelease(initial);
  ResolutionState state(allow_prerelease, std::move(initial));
  // The project's own packages must be in the state before the loop runs, so that picks are
  // weighed against them. A null `locked` is what the first pass hands over; the second supplies a
  // view it merged itself.
  state.add_project(project, collection, locked);

  auto result = std::move(state).resolve(collection, missing, project.unity_version());
  if (!result) return failed(std::move(result.error()));
  builder.reserve(result->new_packages.size());
  for (const auto& package : result->new_packages) {
    // Replacing is needed because resolve has already recorded an install for each locked package
    // it found. If the loop picks another version of one of them, a plain install would be refused
    // as a second change to the same package.
    if (auto installed = builder.install_to_locked_replacing(package); !installed) {
      return failed(std::move(installed.error()));
    }
    const auto& name = package.json->name;
    // Only roots reach the manifest's dependencies. If root a needs b, both get locked, but only a
    // is given a range.
    if (!roots.contains(name)) continue;
    if (auto added = builder.add_to_dependencies(name, version::VersionRange::from_version(package.json->version));
        !added) {
      return failed(std::move(added.error()));
    }
  }
  // Conflicts do not fail the pass; they travel with the change set so the user can decide.
  for (const auto& [name, requirers] : result->conflicts) builder.add_conflicts(name, requirers);
  return {};
}

}  // namespace

// Picks one starting package per unlocked dependency and leaves what those need to run_pass. A
// dependency without a match is noted in `missing` and the others go on, so success here does not
// mean everything was found.
std::expected<void, ResolvePackageError> resolve_unlocked_dependencies(const UnityProject& project,
                                                                       const environment::PackageCollection& collection,
                                                                       PendingProjectChangesBuilder& builder,
                                                                       PackageResolutionContext& missing) {
  const auto& manifest = project.vpm_manifest();
  std::vector<environment::PackageInfo> initial;
  // These views point at names held by the project's manifest, which stays unchanged during the
  // call.
  std::unordered_set<std::string_view> root_names;
  for (const auto& [name, dependency] : manifest.dependencies()) {
    if (project.is_locked(name)) continue;
    const auto range = dependency.version.as_range();
    // A range that itself contains a prerelease opens the search to prereleases; otherwise the
    // stricter mode applies.
    const auto mode = range.contains_prerelease() ? Mode::Always : Mode::WhenNamed;
    if (auto found =
            find_package_by_name(collection, name, VersionSelector::range(range, mode, project.unity_version()))) {
      initial.push_back(*found);
    } else {
      missing.add_dependency_range(name, range);
    }
    root_names.insert(name);
  }
  // Nothing to start from: either all dependencies are locked or none of the rest was found. In
  // the second case resolve reports them through `missing`.
  if (initial.empty()) return {};
  return run_pass(std::move(initial), nullptr, root_names, project, collection, builder, missing);
}

// Works in three steps: gather the ranges the unlocked folders ask for, build a locked view that
// includes the first pass's picks, then choose one starting package per wanted name. As in the
// first pass, names without a match go to `missing` and do not stop the others.
std::expected<void, ResolvePackageError> resolve_unlocked_package_dependencies(
    const UnityProject& project, const environment::PackageCollection& collection,
    PendingProjectChangesBuilder& builder, PackageResolutionContext& missing) {
  std::unordered_set<std::string_view> unlocked_names;
  for (const auto& unlocked : project.unlocked_packages()) {
    // A folder without a manifest has neither a name to offer nor dependencies to follow, so it
    // plays no part in this pass.
    if (unlocked.manifest) unlocked_names.insert(unlocked.manifest->name);
  }
  if (unlocked_names.empty()) return {};

  // The packages pass 1 (or anything before) locks, by name.
  auto locking = [&](std::string_view name) -> const environment::PackageInfo* {
    // Entries recorded through install_already_locked have to_locked false and give null here;
    // project.is_locked covers those names. The pointer leads into the builder's map, so use it
    // before the builder changes again, as run_pass does at the end.
    const auto* change = builder.changes().find(name);
    const auto* install = change ? std::get_if<InstallChange>(change) : nullptr;
    return install && install->package && install->to_locked ? &*install->package : nullptr;
  };

  struct Wanted {
    std::vector<const version::VersionRange*> ranges;
    bool prerelease = false;  // some requirer is a prerelease
  };
  records::OrderedMap<Wanted> wanted;
  for (const auto& unlocked : project.unlocked_packages()) {
    if (!unlocked.manifest) continue;
    const bool prerelease = unlocked.manifest->version.is_prerelease();
    for (const auto& [name, range] : unlocked.manifest->vpm_dependencies) {
      if (!follows_dependency(unlocked.manifest->name, name)) continue;
      // Skips names that something already provides: the project's lock, an earlier pick, or
      // another unlocked folder.
      if (project.is_locked(name) || locking(name) || unlocked_names.contains(name)) continue;
      // One entry per name gathers the ranges of all its requirers. If two folders need x, x ends
      // up with two ranges and one search has to satisfy both.
      if (!wanted.contains(name)) wanted.insert_or_assign(name, Wanted{});
      auto* entry = wanted.find(name);
      // Keeps a pointer rather than a copy; the range belongs to the unlocked manifest inside
      // `project`.
      entry->ranges.push_back(&range.range);
      entry->prerelease = entry->prerelease || prerelease;
    }
  }
  if (wanted.empty()) return {};

  // The project's locked packages, with what this resolve locks instead.
  std::vector<LockedDependencyInfo> locked;
  std::unordered_set<std::string_view> merged;
  for (const auto& [name, entry] : project.vpm_manifest().all_locked()) {
    // An earlier pick takes the place of the project's entry. If x is locked at 1.0.0 and the
    // first pass chose 1.2.0, the view holds 1.2.0 with the dependencies of 1.2.0.
    if (const auto* package = locking(name)) {
      locked.push_back({package->json->name, package->json->version, package->json->vpm_dependencies});
    } else {
      locked.push_back(*project.get_locked(name));
    }
    merged.insert(name);
  }
  for (const auto& [name, change] : builder.changes()) {
    const auto* package = locking(name);
    // Adds the packages that are newly locked. Removals and range-only entries give null, and
    // `merged` keeps a replaced package from appearing twice.
    if (package == nullptr || merged.contains(name)) continue;
    locked.push_back({package->json->name, package->json->version, package->json->vpm_dependencies});
  }

  std::vector<environment::PackageInfo> initial;
  for (const auto& [name, entry] : wanted) {
    const auto mode = entry.prerelease ? Mode::Always : Mode::WhenNamed;
    if (auto found = find_package_by_name(collection, name,
                                          VersionSelector::ranges(entry.ranges, mode, project.unity_version()))) {
      initial.push_back(*found);
      continue;
    }
    // The intersection serves only the report, which takes one range per call. front() is valid
    // because each entry receives its first range right after it is created.
    version::VersionRange all = *entry.ranges.front();
    for (std::size_t i = 1; i < entry.ranges.size(); ++i) all = version::VersionRange::intersect(all, *entry.ranges[i]);
    missing.add_dependency_range(name, all);
  }
  if (initial.empty()) return {};
  // The roots are empty on purpose: these packages are needed by unlocked folders, not by the
  // manifest, so they are locked without becoming dependencies.
  return run_pass(std::move(initial), &locked, {}, project, collection, builder, missing);
}

}  // namespace package_resolution

std::expected<PendingProjectChanges, ResolvePackageError> UnityProject::resolve(
    const environment::PackageCollection& collection) const {
  auto failed = [](auto error) { return std::unexpected(ResolvePackageError{std::move(error)}); };
  PendingProjectChangesBuilder builder;
  builder.reserve(vpm_manifest_.all_locked().size());
  PackageResolutionContext missing;
  for (const auto& [name, locked] : vpm_manifest_.all_locked()) {
    // Asks for exactly the locked version, so recording it leaves the lock as it is and only puts
    // the package into its folder again.
    auto found = find_package_by_name(collection, name, VersionSelector::specific_version(locked.version));
    if (!found) {
      // Goes on after a miss, so that one error can name all the missing packages.
      missing.add_dependency_range(name, version::VersionRange::specific(locked.version));
      continue;
    }
    if (auto installed = builder.install_already_locked(*found); !installed)
      return failed(std::move(installed.error()));
  }
  if (auto pass = package_resolution::resolve_unlocked_dependencies(*this, collection, builder, missing); !pass) {
    return std::unexpected(std::move(pass.error()));
  }
  if (auto pass = package_resolution::resolve_unlocked_package_dependencies(*this, collection, builder, missing);
      !pass) {
    return std::unexpected(std::move(pass.error()));
  }
  // Checked after both passes, since each adds to the same list. Nothing is built from an
  // incomplete set.
  if (!missing.empty()) return failed(DependenciesNotFound{missing.missing_dependencies()});
  auto built = std::move(builder).build(*this);
  if (!built) return failed(std::move(built.error()));
  return std::move(*built);
}

// Stops at the first sign of a mismatch: a locked package absent or at another version, or a
// dependency that no present package answers for by name or legacy name. Versions are compared for
// locked packages only.
bool UnityProject::should_resolve() const {
  using package_resolution::kResolveLogTarget;
  std::unordered_set<std::string_view> known;
  for (const auto& [name, locked] : vpm_manifest_.all_locked()) {
    const auto* installed = get_installed_package(name);
    if (installed == nullptr) {
      base::log_info(kResolveLogTarget, "Package {} is not installed", name);
      return true;
    }
    if (installed->version != locked.version) {
      base::log_info(kResolveLogTarget, "Package {} is installed with version {} but locked to {}", name,
                     installed->version, locked.version);
      return true;
    }
    known.insert(name);
    // A package also answers for the names it replaces, so a dependency on an old name counts as
    // met by its successor.
    known.insert(installed->legacy_packages.begin(), installed->legacy_packages.end());
  }
  // `known` must be complete before the dependency loops below, because a folder late in the list
  // may provide what an earlier one needs.
  for (const auto& unlocked : unlocked_packages_) {
    if (!unlocked.manifest) continue;
    known.insert(unlocked.manifest->name);
    known.insert(unlocked.manifest->legacy_packages.begin(), unlocked.manifest->legacy_packages.end());
  }
  for (const auto& [name, dependency] : vpm_manifest_.dependencies()) {
    if (!known.contains(name)) return true;
  }
  for (const auto& unlocked : unlocked_packages_) {
    if (!unlocked.manifest) continue;
    for (const auto& [name, range] : unlocked.manifest->vpm_dependencies) {
      if (!known.contains(name)) return true;
    }
  }
  return false;
}

// Locked packages come first, with their data from the lock rather than from the installed
// folders. The dereference relies on get_locked finding each name that all_locked lists.
std::vector<LockedDependencyInfo> UnityProject::all_packages() const {
  std::vector<LockedDependencyInfo> out;
  for (const auto& [name, locked] : vpm_manifest_.all_locked()) out.push_back(*get_locked(name));
  for (const auto& unlocked : unlocked_packages_) {
    if (unlocked.manifest) {
      out.push_back({unlocked.manifest->name, unlocked.manifest->version, unlocked.manifest->vpm_dependencies});
    }
  }
  return out;
}

// The pointers lead into the project's own containers, so they hold only until those change.
std::vector<const records::PackageManifest*> UnityProject::all_installed_packages() const {
  std::vector<const records::PackageManifest*> out;
  for (const auto& [name, manifest] : installed_packages_) out.push_back(&manifest);
  for (const auto& unlocked : unlocked_packages_) {
    if (unlocked.manifest) out.push_back(&*unlocked.manifest);
  }
  return out;
}

}  // namespace brumo_vpm::unity_project
