#pragma once
// Choosing the package versions a request needs. Starting from some packages,
// the resolution loop walks their dependencies depth first, keeps what the
// project already has where it fits, looks every other dependency up in the
// collection and reports the versions to install, the packages that became
// legacy, the requirements the chosen versions miss and, in a separate
// record, the dependencies no version satisfies. Adding packages runs the loop
// once; resolving a project runs it in two passes (resolve.hpp).

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "core/environment/package_collection.hpp"
#include "core/records/ordered_map.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/vpm_manifest.hpp"
#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::unity_project {

class UnityProject;
class PendingProjectChangesBuilder;

// The dependencies of a resolution that no version satisfies, by name, in the
// order they were first met. A second range for a name narrows the first.
class PackageResolutionContext {
 public:
  // Records `range` under `name`, or the intersection with the range already
  // recorded there. Answers whether the name was new.
  bool add_dependency_range(std::string_view name, const version::VersionRange& range);

  bool empty() const { return missing_.empty(); }
  const records::OrderedMap<version::VersionRange>& dependencies() const { return missing_; }
  std::vector<MissingDependency> missing_dependencies() const;

 private:
  records::OrderedMap<version::VersionRange> missing_;
};

// Each part in the order the names were first met in the run.
struct PackageResolutionResult {
  // The versions chosen in this run, one per package name.
  std::vector<environment::PackageInfo> new_packages;
  // Names some chosen or present package declares in its legacyPackages.
  std::vector<std::string> found_legacy_packages;
  // For a package whose chosen or current version misses requirements: the
  // names of the requiring packages ("" for the project), in the order the
  // requirements were recorded.
  std::vector<std::pair<std::string, std::vector<std::string>>> conflicts;
};

// Package names become folder names under Packages: a dependency whose name is
// not one plain folder name is never followed. Logs a warning naming the
// requiring package when it is refused.
bool follows_dependency(std::string_view requirer, std::string_view dependency);

// What the project itself asks for one name, from one entry of its VPM
// manifest's "dependencies".
struct RootRequirement {
  std::string_view name;
  version::VersionRange range;
  bool allow_prerelease;
};

// The locked version of a name in the view a resolution works with, or nullptr.
using LockedVersionOf = std::function<const version::Version*(std::string_view name)>;

// The project's root requirements in manifest order. A dependency written as
// one bare version V requires ">=V", lowered to the locked version when that
// is older (a project may keep a package below what its manifest names);
// any other range is used as it is. With `builder`, a range the request has
// recorded for a name stands in for the manifest's.
std::vector<RootRequirement> root_requirements(const UnityProject& project, const LockedVersionOf& locked_version,
                                               const PendingProjectChangesBuilder* builder = nullptr);

// The working state of one run of the resolution loop. Every name met gets an
// entry; "" stands for the project. Names, versions and ranges are borrowed
// from the project, the collection and the packages given: all must outlive
// the state.
class ResolutionState {
 public:
  static constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::package_resolution";

  // A name is taken up again at most this many times more than it has
  // requirers. Each legitimate re-choice is caused by a requirer wanting
  // another version; versions that keep displacing each other in a cycle
  // run into the bound instead of into an endless loop.
  static constexpr std::size_t kRetakesAllowed = 8;

  // `initial` are processed first (the last one first), each allowed
  // prereleases and exempt from the unlocked-name refusal.
  ResolutionState(bool allow_prerelease, std::vector<environment::PackageInfo> initial);
  // Its entries point at each other.
  ResolutionState(const ResolutionState&) = delete;
  ResolutionState& operator=(const ResolutionState&) = delete;

  // The project requires `range` of `name`: replaces whatever the entry held.
  void add_root_dependency(std::string_view name, version::VersionRange range, bool allow_prerelease);
  // A package as the project has it locked. Its legacy packages are taken from
  // the exact version in the collection, when that is there.
  void add_locked_dependency(const LockedDependencyInfo& locked, const environment::PackageCollection& collection);
  // A package folder present in the project without being locked: its name is
  // never looked up, and only an initial package may replace it.
  void add_unlocked_name(std::string_view name);
  void add_unlocked_package(const records::PackageManifest& manifest);
  // What every run adds after its initial packages, in this order: the
  // project's root requirements, the locked packages of the run's view and the
  // unlocked package folders. The view is the project's VPM manifest unless
  // `locked` gives another; with `builder`, the ranges it recorded stand in
  // for the manifest's.
  void add_project(const UnityProject& project, const environment::PackageCollection& collection,
                   const std::vector<LockedDependencyInfo>* locked = nullptr,
                   const PendingProjectChangesBuilder* builder = nullptr);

  // Runs the loop until nothing is pending. Dependencies without a satisfying
  // version go to `missing`. The only error is a run that does not settle.
  std::expected<PackageResolutionResult, ResolutionCycle> resolve(const environment::PackageCollection& collection,
                                                                  PackageResolutionContext& missing,
                                                                  const std::optional<version::UnityVersion>& unity) &&;

 private:
  struct DependencyInfo;
  struct Requirement {
    std::string_view source;  // the requiring package, "" for the project
    const DependencyInfo* source_info;
    const version::VersionRange* range;
  };
  // One dependency of the current version, with the entry of its name.
  struct Edge {
    std::string_view name;
    const version::VersionRange* range;
    DependencyInfo* info;
  };
  // Made in place in the state's arena, with its lists there too.
  struct DependencyInfo {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    explicit DependencyInfo(const allocator_type& arena)
        : requirements(arena), dependencies(arena), legacy_packages(arena), legacy_by(arena) {}
    DependencyInfo(const DependencyInfo&) = delete;
    DependencyInfo& operator=(const DependencyInfo&) = delete;

    std::optional<environment::PackageInfo> chosen;  // taken up in this run
    const version::Version* current = nullptr;       // locked, present or chosen
    std::pmr::vector<Requirement> requirements;
    std::pmr::vector<Edge> dependencies;                 // of the current version
    std::pmr::vector<std::string_view> legacy_packages;  // of the current version
    std::pmr::vector<std::string_view> legacy_by;
    std::size_t queued = 0;  // packages of this name waiting in pending_
    std::size_t taken = 0;
    bool touched = false;
    bool allow_prerelease = false;
    bool unlocked = false;  // a package folder of this name is present, not locked

    bool is_legacy() const { return !legacy_by.empty(); }
  };
  struct Pending {
    environment::PackageInfo package;
    DependencyInfo* info;  // of its name
  };
  struct Next {
    Pending pending;
    bool initial;
  };

  // Entries never move: the table is node based, so pointers to them stay
  // valid. New names are also listed in the order they were met.
  DependencyInfo& entry(std::string_view name);
  // Records what a present (locked or unlocked) version asks for.
  void add_present(std::string_view name, const version::Version& version, const DependencyMap& dependencies,
                   const records::PackageManifest* manifest);
  std::optional<Next> next_package();
  bool add_package(const Pending& package, bool initial);
  bool should_add_package(std::string_view source, const Edge& dependency) const;
  void add_pending_package(environment::PackageInfo package, DependencyInfo& info);
  version::PrereleaseAcceptance matching_mode(const DependencyInfo& info) const;
  // The loop's Debug records, when anybody keeps them (asked once per run).
  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (debug_) base::log_debug(kLogTarget, format, std::forward<Args>(args)...);
  }
  ResolutionCycle cycle() const;
  PackageResolutionResult build_result() const;

  // Everything of one run is freed at once at its end.
  std::pmr::monotonic_buffer_resource arena_;
  bool allow_prerelease_;
  std::pmr::vector<Pending> pending_;  // taken from the back
  std::size_t initial_left_;
  std::pmr::unordered_map<std::string_view, DependencyInfo> table_;
  std::pmr::vector<std::pair<std::string_view, const DependencyInfo*>> names_;  // in the order met
  std::deque<version::VersionRange> root_ranges_;                               // the requirements point into it
  bool debug_ = true;
};

}  // namespace brumo_vpm::unity_project
