/*
 * Moves a 2019 project's locked SDK packages to versions chosen for Unity 2022.3. The editor check
 * comes first, then the XR packages leave the manifest held in memory, then a version is looked up
 * for every locked SDK package. What was found goes through add_package into one change set, which
 * a single call to apply carries out. Every failure comes back as one of the alternatives of
 * MigrateUnity2022Error.
 */
#include "core/unity_project/migrate_unity_2022.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace {

// Joins several lambdas into one visitor. It has no catch-all, so a new error alternative without
// its own lambda stops the build at std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::unexpected<MigrateUnity2022Error> failed(auto error) {
  return std::unexpected(MigrateUnity2022Error{std::move(error)});
}

}  // namespace

std::string MigrateUnity2022Error::to_string() const {
  return std::visit(
      Overloaded{
          [](const UnityVersionNot2019&) { return std::string("Unity version is not 2019.x"); },
          [](const VpmPackageNotFound& e) { return fmt::format("VPM package {} not found", e.package_name); },
          [](const AddPackageError& e) { return e.to_string(); },
          [](const base::IoError& e) { return e.describe(); },
      },
      error);
}

std::expected<void, MigrateUnity2022Error> UnityProject::migrate_unity_2022(
    const PackageInstaller& installer, const environment::PackageCollection& collection,
    std::optional<ApplyJournal>* held) {
  if (unity_version().major != 2019) return failed(MigrateUnity2022Error::UnityVersionNot2019{});
  if (!vpm_manifest_.has_ziruro_base_package()) {
    base::log_warn(migrate_unity_2022::kLogTarget,
                   "It looks migrating projects without vpm VURSDK. this may not intended");
  }
  for (auto name : migrate_unity_2022::kRemovedUpmPackages) upm_manifest_.remove_dependency(name);

  // Whatever the user's prerelease setting: the project must open in 2022.
  static const auto unity_2022 = *version::UnityVersion::parse(migrate_unity_2022::kUnity2022);
  // Releases only, tested against 2022.3: an SDK version that names 2022.3 passes, one that names
  // 2019.4 does not.
  const auto selector = VersionSelector::latest(false, unity_2022);
  std::vector<environment::PackageInfo> requested;
  for (auto name : VpmManifest::kZiruroBasePackages) {
    // A package the project has not locked is skipped, so the migration requests no SDK package
    // that was not there before.
    if (!is_locked(name)) continue;
    auto found = find_package_by_name(collection, name, selector);
    // One locked package without a fitting version ends the migration before any change set is
    // built.
    if (!found) return failed(MigrateUnity2022Error::VpmPackageNotFound{std::string(name)});
    requested.push_back(*found);
  }

  // With nothing to move, the 2019-only XR packages must leave the manifest
  // all the same: the caller reports success and opens the project in 2022.
  PendingProjectChanges changes;
  if (!requested.empty()) {
    auto added = add_package(collection, requested, AddPackageOperation::AddDependency, false);
    if (!added) return failed(std::move(added.error()));
    changes = std::move(*added);
  }
  // The major handed over is the target's, 2022, and not the project's own, which the check at the
  // top required to be 2019.
  if (auto applied = apply(installer, std::move(changes), {}, held, unity_2022.major); !applied) {
    return failed(std::move(applied.error()));
  }
  return {};
}

}  // namespace brumo_vpm::unity_project
