#pragma once
// Adding package versions to a project: which dependencies of the VPM manifest
// change, which versions get locked, and the resolution of what they need
// (UnityProject::add_package), plus the install request of the project page,
// which finds the exact versions the user picked first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/package_resolution.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::unity_project {

class UnityProject;

enum class AddPackageOperation : std::uint8_t {
  AddDependency = 0,  // add every package as a dependency of the project and lock it
  Upgrade = 1,        // only upgrade packages that are already locked
  Downgrade = 2,      // only downgrade packages that are already locked
  Auto = 3,           // add, upgrade, downgrade or reinstall, by the locked version
};

// The steps of validating one requested package. Each logs at Debug under
// kLogTarget and appends to `adding` the packages to install and lock.
namespace add_package {

inline constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::add_package";

// Appends the package unless the project has it locked at the same or a newer version.
void lock_package(const environment::PackageInfo& requested, std::vector<environment::PackageInfo>& adding,
                  const UnityProject& project);
// Makes the requested version the project's dependency unless the manifest
// already names this or a newer bare version, then lock_package.
ChangeResult<void> add_dependency_and_lock(const environment::PackageInfo& requested,
                                           std::vector<environment::PackageInfo>& adding, const UnityProject& project,
                                           PendingProjectChangesBuilder& builder);
// Lowers the project's dependency when it does not accept the requested
// version, then appends the package whatever is locked.
ChangeResult<void> downgrade_and_lock(const environment::PackageInfo& requested,
                                      std::vector<environment::PackageInfo>& adding, const UnityProject& project,
                                      PendingProjectChangesBuilder& builder);
// Resolves what `adding` needs against the project, with the dependency
// ranges the request has recorded in `builder` in place of the manifest's.
std::expected<PackageResolutionResult, ResolutionCycle> resolve_added_packages(
    std::vector<environment::PackageInfo> adding, const UnityProject& project,
    const environment::PackageCollection& collection, const PendingProjectChangesBuilder& builder,
    bool allow_prerelease, PackageResolutionContext& missing);

}  // namespace add_package

// One (name, version) the user picked on the project page.
struct PackageRequest {
  std::string name;
  version::Version version;
};

// For each request, in order, the first of `available` with that name and
// exactly that version, build metadata included; nullopt when any is missing.
std::optional<std::vector<environment::PackageInfo>> find_requested_packages(
    std::span<const environment::PackageInfo> available, std::span<const PackageRequest> requests);

struct InstallRequestError {
  // "some packages not found"
  struct SomePackagesNotFound {};
  std::variant<SomePackagesNotFound, base::IoError, AddPackageError> error;

  std::string to_string() const;
};

// The install request: finds the picked versions in `available` (before the
// project is even loaded), loads the project and adds them with the Auto
// operation. Nothing is written.
std::expected<PendingProjectChanges, InstallRequestError> request_package_install(
    const std::filesystem::path& project_folder, std::span<const PackageRequest> requests,
    std::span<const environment::PackageInfo> available, const environment::PackageCollection& collection,
    bool allow_prerelease);

}  // namespace brumo_vpm::unity_project
