/*
 * Works out what has to change in a project when packages are added, upgraded, downgraded or
 * reinstalled, and returns that as pending changes. `add_package` first validates each request,
 * which may write a dependency range to the builder and queue the package in `adding`. The queue
 * is then resolved together with the project's existing packages, and the outcome is turned into
 * installs, conflicts and legacy removals on the same builder. `request_package_install` is the
 * entry point that starts from names and versions: it looks the packages up, loads the project and
 * calls `add_package` in `Auto` mode.
 */
#include "core/unity_project/add_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "core/io/safe_name.hpp"
#include "core/records/debug_text.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace add_package {
namespace {

void queue_for_locking(const environment::PackageInfo& requested, std::vector<environment::PackageInfo>& adding) {
  const auto& manifest = *requested.json;
  base::log_debug(kLogTarget, "Adding package {} to locked packages at version {}", manifest.name, manifest.version);
  adding.push_back(requested);
}

}  // namespace

// Queues the package only if it is not locked yet or locked at a lower version. With 1.2.0 locked,
// a request for 1.1.0 or 1.2.0 queues nothing and reports no error, so callers that need either of
// these have to queue the package themselves.
void lock_package(const environment::PackageInfo& requested, std::vector<environment::PackageInfo>& adding,
                  const UnityProject& project) {
  const auto& manifest = *requested.json;
  if (auto locked = project.get_locked(manifest.name); locked && !(locked->version < manifest.version)) {
    base::log_debug(kLogTarget, "Package {} is already locked at newer version than {}: version {}", manifest.name,
                    manifest.version, locked->version);
    return;
  }
  queue_for_locking(requested, adding);
}

ChangeResult<void> add_dependency_and_lock(const environment::PackageInfo& requested,
                                           std::vector<environment::PackageInfo>& adding, const UnityProject& project,
                                           PendingProjectChangesBuilder& builder) {
  const auto& manifest = *requested.json;
  const auto* dependency = project.vpm_manifest().dependencies().find(manifest.name);
  // A range that does not come down to a single version gives nullopt here and is treated like a
  // missing entry, so it is overwritten below.
  const auto written = dependency ? dependency->version.range.as_single_version() : std::nullopt;
  // The written version is raised but not lowered: 1.0.0 becomes 1.2.0 when 1.2.0 is requested,
  // while 1.3.0 stays.
  if (!written || *written < manifest.version) {
    base::log_debug(kLogTarget, "Adding package {} to dependencies", manifest.name);
    if (auto added = builder.add_to_dependencies(manifest.name, version::VersionRange::from_version(manifest.version));
        !added) {
      return added;
    }
  }
  // This may queue nothing even though the dependency was just written, namely when the package is
  // already locked at this version or a newer one.
  lock_package(requested, adding, project);
  return {};
}

ChangeResult<void> downgrade_and_lock(const environment::PackageInfo& requested,
                                      std::vector<environment::PackageInfo>& adding, const UnityProject& project,
                                      PendingProjectChangesBuilder& builder) {
  const auto& manifest = *requested.json;
  const auto* dependency = project.vpm_manifest().dependencies().find(manifest.name);
  // The range is rewritten only if it excludes the lower version. A package that is locked but not
  // a direct dependency does not become one by being downgraded.
  if (dependency && !dependency->version.range.match_requested(manifest.version)) {
    base::log_debug(kLogTarget, "Downgrading package {} to version {} in dependencies", manifest.name,
                    manifest.version);
    if (auto added = builder.add_to_dependencies(manifest.name, version::VersionRange::from_version(manifest.version));
        !added) {
      return added;
    }
  }
  // Goes round `lock_package`, which would drop any version below the locked one.
  queue_for_locking(requested, adding);
  return {};
}

std::expected<PackageResolutionResult, ResolutionCycle> resolve_added_packages(
    std::vector<environment::PackageInfo> adding, const UnityProject& project,
    const environment::PackageCollection& collection, const PendingProjectChangesBuilder& builder,
    bool allow_prerelease, PackageResolutionContext& missing) {
  ResolutionState state(allow_prerelease, std::move(adding));
  // The builder is passed along so that ranges written during validation are available next to
  // those stored in the project.
  state.add_project(project, collection, nullptr, &builder);
  // `resolve` uses up the state. A cycle is returned as the error, while dependencies that were
  // not found are collected in `missing`, which the caller has to check separately.
  return std::move(state).resolve(collection, missing, project.unity_version());
}

}  // namespace add_package

// The project itself is const here; the result describes the changes. The first request that fails
// validation ends the call, and what the builder has gathered by then is discarded.
std::expected<PendingProjectChanges, AddPackageError> UnityProject::add_package(
    const environment::PackageCollection& collection, std::span<const environment::PackageInfo> packages,
    AddPackageOperation operation, bool allow_prerelease) const {
  using add_package::kLogTarget;
  auto failed = [](auto error) { return std::unexpected(AddPackageError{std::move(error)}); };

  PendingProjectChangesBuilder builder;
  std::vector<environment::PackageInfo> adding;
  // The views point into the manifests of `packages`, which outlive this set.
  std::set<std::string_view> requested;
  for (const auto& package : packages) {
    const auto& manifest = *package.json;
    const std::string& name = manifest.name;
    base::log_debug(kLogTarget, "Validating Package: {}", name);
    // A name that cannot serve as a single path component is skipped with a warning, and the other
    // requests go on.
    if (!io::is_safe_path_component(name)) {
      base::log_warn(kLogTarget, "Package {} does not have a valid package name; ignored", name);
      continue;
    }
    // Two versions of one package in one request cannot both be installed.
    if (!requested.insert(name).second) {
      return failed(ChangeConflictError{fmt::format("Package {} is requested more than once", name),
                                        ChangeConflictError::Kind::RequestedTwice, name});
    }
    // Starts out as success, so the branches that cannot fail leave it untouched.
    ChangeResult<void> validated;
    const auto locked = get_locked(name);
    switch (operation) {
      case AddPackageOperation::AddDependency:
        validated = add_package::add_dependency_and_lock(package, adding, *this, builder);
        break;
      case AddPackageOperation::Upgrade:
        // Only a missing lock is an error. An upgrade to a version that is not higher passes and
        // queues nothing.
        if (!locked) return failed(AddPackageError::UpgradingNonLockedPackage{name});
        add_package::lock_package(package, adding, *this);
        break;
      case AddPackageOperation::Downgrade:
        if (!locked) return failed(AddPackageError::DowngradingNonLockedPackage{name});
        // Only a higher version is refused; the locked version itself is accepted and queued
        // again.
        if (locked->version < manifest.version) return failed(AddPackageError::UpgradingWithDowngrade{name});
        validated = add_package::downgrade_and_lock(package, adding, *this, builder);
        break;
      case AddPackageOperation::Auto:
        // With 1.0.0 locked, 0.9.0 is a downgrade, 1.1.0 an upgrade and 1.0.0 a reinstall.
        if (!locked) {
          base::log_debug(kLogTarget, "Adding package {} to dependencies", name);
          validated = add_package::add_dependency_and_lock(package, adding, *this, builder);
        } else if (manifest.version < locked->version) {
          base::log_debug(kLogTarget, "Downgrading package {} to version {}", name, manifest.version);
          validated = add_package::downgrade_and_lock(package, adding, *this, builder);
        } else if (locked->version < manifest.version) {
          base::log_debug(kLogTarget, "Upgrading package {} to version {}", name, manifest.version);
          add_package::lock_package(package, adding, *this);
        } else {
          base::log_debug(kLogTarget, "Reinstalling package {} at version {}", name, manifest.version);
          // Queued directly, because `lock_package` would skip a version equal to the locked one.
          adding.push_back(package);
        }
        break;
    }
    if (!validated) return failed(std::move(validated.error()));
  }
  base::log_debug(kLogTarget, "Validation finished");

  if (adding.empty()) {
    base::log_debug(kLogTarget, "No new packages to add, returning early");
    // The builder can still hold new dependency ranges for packages that are already locked, so
    // its changes are returned even without anything to resolve.
    auto built = std::move(builder).build_no_resolve();
    if (!built) return failed(std::move(built.error()));
    return std::move(*built);
  }

  base::log_debug(kLogTarget, "Resolving dependencies");
  PackageResolutionContext missing;
  auto result =
      add_package::resolve_added_packages(std::move(adding), *this, collection, builder, allow_prerelease, missing);
  if (!result) return failed(std::move(result.error()));
  // Checked before anything is installed, so one missing dependency fails the request as a whole.
  if (!missing.empty()) return failed(DependenciesNotFound{missing.missing_dependencies()});

  base::log_debug(kLogTarget, "Resolving finished");
  builder.reserve(result->new_packages.size() + result->found_legacy_packages.size());
  for (const auto& package : result->new_packages) {
    const auto& name = package.json->name;
    base::log_debug(kLogTarget, "Installing package {}@{}", name, package.json->version);
    if (auto installed = builder.install_to_locked(package); !installed) return failed(std::move(installed.error()));
    for (const auto& unlocked : unlocked_packages_) {
      // An unlocked package clashes if its folder has the new name, or if its manifest has that
      // name inside a folder called something else. The manifest can be absent, hence the test
      // before it is read.
      if (unlocked.folder_name == name || (unlocked.manifest && unlocked.manifest->name == name)) {
        builder.add_unlocked_conflict(name, unlocked.folder_name);
      }
    }
  }
  for (const auto& [name, requirers] : result->conflicts) {
    base::log_debug(kLogTarget, "package {} conflicts with {}", name, records::debug_text::string_list(requirers));
    // Conflicts are recorded in the changes and do not fail the call here.
    builder.add_conflicts(name, requirers);
  }
  for (const auto& name : result->found_legacy_packages) {
    // Only locked packages can be removed from the lock, so other legacy names are passed over.
    if (!is_locked(name)) continue;
    base::log_debug(kLogTarget, "removing legacy package {}", name);
    // A range for this name means that the same request also adds the package. It would have to be
    // installed and removed at once, so the request fails.
    if (builder.new_dependency_range(name)) {
      return failed(ChangeConflictError{
          fmt::format("Package {} cannot be added: another package declares it as one of its legacy packages", name),
          ChangeConflictError::Kind::DeclaredLegacy, name});
    }
    if (auto removed = builder.remove(name, RemoveReason::Legacy); !removed) return failed(std::move(removed.error()));
  }

  base::log_debug(kLogTarget, "Building changes (finding legacy assets, checking conflicts)");
  auto built = std::move(builder).build(*this);
  if (!built) return failed(std::move(built.error()));
  base::log_debug(kLogTarget, "Resolving finished");
  return std::move(*built);
}

// All or nothing: one request without a match gives nullopt. Otherwise the results follow the
// order of the requests, and an empty list of requests gives an empty vector. A request made twice
// is also returned twice, which `add_package` then refuses.
std::optional<std::vector<environment::PackageInfo>> find_requested_packages(
    std::span<const environment::PackageInfo> available, std::span<const PackageRequest> requests) {
  std::vector<environment::PackageInfo> found;
  found.reserve(requests.size());
  for (const auto& request : requests) {
    auto match = std::find_if(available.begin(), available.end(), [&](const environment::PackageInfo& info) {
      // The build part is compared in addition to `==`, so that 1.0.0+a does not answer a request
      // for 1.0.0+b.
      return info.json->name == request.name && info.json->version == request.version &&
             info.json->version.build == request.version.build;
    });
    if (match == available.end()) return std::nullopt;
    found.push_back(*match);
  }
  return found;
}

std::string InstallRequestError::to_string() const {
  if (std::holds_alternative<SomePackagesNotFound>(error)) return "some packages not found";
  if (const auto* io = std::get_if<base::IoError>(&error)) return io->describe();
  // With the other two alternatives ruled out above, this `get` has to find an AddPackageError.
  return std::get<AddPackageError>(error).to_string();
}

std::expected<PendingProjectChanges, InstallRequestError> request_package_install(
    const std::filesystem::path& project_folder, std::span<const PackageRequest> requests,
    std::span<const environment::PackageInfo> available, const environment::PackageCollection& collection,
    bool allow_prerelease) {
  // The lookup comes before loading, so an unknown package is reported without opening the project
  // folder.
  auto packages = find_requested_packages(available, requests);
  if (!packages) return std::unexpected(InstallRequestError{InstallRequestError::SomePackagesNotFound{}});
  auto project = UnityProject::load(project_folder);
  if (!project) return std::unexpected(InstallRequestError{std::move(project.error())});
  auto changes = project->add_package(collection, *packages, AddPackageOperation::Auto, allow_prerelease);
  if (!changes) return std::unexpected(InstallRequestError{std::move(changes.error())});
  return std::move(*changes);
}

}  // namespace brumo_vpm::unity_project
