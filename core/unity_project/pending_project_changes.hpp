#pragma once
// The changes one request implies for one project, computed before anything
// is written: installs and removals per package, dependency updates, the
// legacy assets new packages replace, and the conflicts the user must see
// before confirming. PendingProjectChangesBuilder collects them one call at a
// time and makes sure a package never gets two contradictory changes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/environment/package_collection.hpp"
#include "core/records/ordered_map.hpp"
#include "core/unity_project/errors.hpp"
#include "core/version/range.hpp"

namespace brumo_vpm::unity_project {

class UnityProject;

enum class RemoveReason : std::uint8_t {
  Requested = 0,  // the user asked for it
  Legacy = 1,     // a new package declares it in its legacyPackages
  Unused = 2,     // nothing that stays needs it any more
};

// "Requested", "Legacy", "Unused"
std::string_view to_string(RemoveReason reason);

// Put a package into its folder under Packages, change its dependency range,
// or both. Shown to the front end as InstallNew.
struct InstallChange {
  // Absent when the entry only changes the dependency range.
  std::optional<environment::PackageInfo> package;
  // Written into "dependencies" of the VPM manifest.
  std::optional<version::VersionRange> to_dependencies;
  // The package becomes the locked version; false for a package that is
  // already locked at this version and only installed again. Only true with
  // a package.
  bool to_locked = false;
};

struct RemoveChange {
  RemoveReason reason;
};

using PackageChange = std::variant<InstallChange, RemoveChange>;

struct ConflictInfo {
  // Packages whose requirements the chosen version does not meet, or (when
  // removing) the remaining packages that depend on the removed one.
  std::vector<std::string> packages;
  // Unlocked folders under Packages that stand where the package would go.
  std::vector<std::string> unlocked_names;
  // The version being installed does not suit the project's Unity editor.
  bool unity_conflict = false;
};

// A legacy file or folder to delete, relative to the project folder, and the
// package that declares it.
struct LegacyAsset {
  std::filesystem::path path;
  std::string package_name;

  friend bool operator==(const LegacyAsset&, const LegacyAsset&) = default;
};

// The package versions it refers to belong to a PackageCollection, which must
// outlive it.
struct PendingProjectChanges {
  records::OrderedMap<PackageChange> package_changes;
  std::vector<LegacyAsset> remove_legacy_files;
  std::vector<LegacyAsset> remove_legacy_folders;
  records::OrderedMap<ConflictInfo> conflicts;
};

template <class T>
using ChangeResult = std::expected<T, ChangeConflictError>;

class PendingProjectChangesBuilder {
 public:
  static constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::pending_project_changes";

  // Keyed by the manifest's name. An entry that only changes the dependency
  // range takes the package and keeps its range; an entry that already
  // installs a package is replaced only with `replacing`.
  ChangeResult<void> install(environment::PackageInfo package, bool to_locked, bool replacing);
  ChangeResult<void> install_to_locked(environment::PackageInfo package) { return install(package, true, false); }
  ChangeResult<void> install_already_locked(environment::PackageInfo package) { return install(package, false, false); }
  ChangeResult<void> install_to_locked_replacing(environment::PackageInfo package) {
    return install(package, true, true);
  }
  // At most one range per name.
  ChangeResult<void> add_to_dependencies(std::string_view name, version::VersionRange range);
  // Removing again for the same reason changes nothing.
  ChangeResult<void> remove(std::string_view name, RemoveReason reason);

  void add_conflict(std::string_view name, std::string_view other);
  void add_conflicts(std::string_view name, std::span<const std::string> others);
  void add_unlocked_conflict(std::string_view name, std::string_view unlocked_name);
  void add_unity_conflict(std::string_view name);

  // The range add_to_dependencies recorded for the name, if any.
  const version::VersionRange* new_dependency_range(std::string_view name) const;
  // What has been recorded so far, by name.
  const records::OrderedMap<PackageChange>& changes() const { return changes_; }
  // Room for `count` more packages, for a caller about to record many.
  void reserve(std::size_t count) { changes_.reserve(changes_.size() + count); }

  // Completes the change set against the project: marks installs that do not
  // suit its Unity editor, removes locked packages nothing needs any more and
  // collects the legacy assets of the packages being locked.
  ChangeResult<PendingProjectChanges> build(const UnityProject& project) &&;
  // For a builder that holds only dependency updates.
  ChangeResult<PendingProjectChanges> build_no_resolve() &&;

 private:
  ChangeResult<void> remove_unused(std::string_view name);
  ChangeResult<void> find_unused_packages(const UnityProject& project);
  ConflictInfo& conflict(std::string_view name);

  records::OrderedMap<PackageChange> changes_;
  records::OrderedMap<ConflictInfo> conflicts_;
};

}  // namespace brumo_vpm::unity_project
