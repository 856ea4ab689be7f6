/*
 * Chooses package versions by working through a stack of pending packages, with one entry per name
 * as the shared state. The constructor queues the initial packages, then add_project records the
 * root requirements, the locked packages and the unlocked folders, in that order. resolve pops a
 * package, writes its dependencies and legacy names into the entries, and queues looked-up
 * versions for dependencies that the entries do not satisfy yet. At the end build_result reads the
 * entries to list choices, legacy names and conflicts, while dependencies whose lookup found
 * nothing go to the caller's context.
 */
#include "core/unity_project/package_resolution.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "core/io/safe_name.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace {

using version::PrereleaseAcceptance;
using Mode = PrereleaseAcceptance;

// Package names become folder names under Packages; a name from a repository
// or a package.json that is not one plain folder name is never followed.
bool followed(std::string_view name) { return io::is_safe_path_component(name); }

// The version a dependency met in the loop gets: a release that suits the
// project's editor first, then a prerelease, and a version for another
// editor only when nothing for this one fits.
std::optional<environment::PackageInfo> find_dependency(const environment::PackageCollection& collection,
                                                        std::string_view name, const version::VersionRange& range,
                                                        bool allow_prerelease, bool requirer_is_prerelease,
                                                        const std::optional<version::UnityVersion>& unity) {
  struct Step {
    Mode mode;
    bool with_unity;
  };
  // Here releases and prereleases compete within one step, so only the fit with the editor ranks
  // the candidates.
  static constexpr Step kAllowed[] = {{Mode::Always, true}, {Mode::Always, false}};
  // A prerelease requirer still gets a release when one fits the range and the editor. The editor
  // outranks the release, though: a prerelease for this editor is taken before a release that only
  // fits another one.
  static constexpr Step kPrereleaseRequirer[] = {{Mode::Never, true},  {Mode::WhenNamed, true},  {Mode::Always, true},
                                                 {Mode::Never, false}, {Mode::WhenNamed, false}, {Mode::Always, false}};
  // Mode::Always is absent: for a released requirer, a candidate that only this mode would accept
  // counts as not found, and resolve records the dependency as missing.
  static constexpr Step kRelease[] = {
      {Mode::Never, true}, {Mode::WhenNamed, true}, {Mode::Never, false}, {Mode::WhenNamed, false}};
  std::span<const Step> steps = allow_prerelease         ? std::span<const Step>(kAllowed)
                                : requirer_is_prerelease ? std::span<const Step>(kPrereleaseRequirer)
                                                         : std::span<const Step>(kRelease);
  // The first step that finds anything ends the search, so the order of a table is its order of
  // preference.
  for (const auto& step : steps) {
    auto selector = VersionSelector::range(range, step.mode, step.with_unity ? unity : std::nullopt);
    if (auto found = find_package_by_name(collection, name, selector)) return found;
  }
  return std::nullopt;
}

}  // namespace

bool follows_dependency(std::string_view requirer, std::string_view dependency) {
  if (followed(dependency)) return true;
  base::log_warn(ResolutionState::kLogTarget,
                 "processing package {}: dependency {} is not a valid package name; ignored", requirer, dependency);
  return false;
}

bool PackageResolutionContext::add_dependency_range(std::string_view name, const version::VersionRange& range) {
  if (auto* recorded = missing_.find(name)) {
    *recorded = version::VersionRange::intersect(*recorded, range);
    return false;
  }
  missing_.insert_or_assign(std::string(name), range);
  return true;
}

std::vector<MissingDependency> PackageResolutionContext::missing_dependencies() const {
  std::vector<MissingDependency> out;
  out.reserve(missing_.size());
  for (const auto& [name, range] : missing_) out.push_back({name, range});
  return out;
}

std::vector<RootRequirement> root_requirements(const UnityProject& project, const LockedVersionOf& locked_version,
                                               const PendingProjectChangesBuilder* builder) {
  std::vector<RootRequirement> out;
  for (const auto& [name, dependency] : project.vpm_manifest().dependencies()) {
    const version::VersionRange* recorded = builder ? builder->new_dependency_range(name) : nullptr;
    const version::VersionRange& range = recorded ? *recorded : dependency.version.range;
    // With a bare 1.2.0 in the manifest, a locked 1.1.0 gives ">=1.1.0", while a locked 1.3.0 or
    // no lock gives ">=1.2.0". Prereleases are allowed when either version is one, even if it is
    // not the one kept as the lower bound.
    if (auto wanted = range.as_single_version()) {
      const version::Version* locked = locked_version(name);
      const version::Version& kept = locked && *locked < *wanted ? *locked : *wanted;
      out.push_back({name, version::VersionRange::same_or_later(kept),
                     wanted->is_prerelease() || (locked && locked->is_prerelease())});
    } else {
      out.push_back({name, range, range.contains_prerelease()});
    }
  }
  return out;
}

ResolutionState::ResolutionState(bool allow_prerelease, std::vector<environment::PackageInfo> initial)
    : arena_(16 * 1024),
      allow_prerelease_(allow_prerelease),
      pending_(&arena_),
      initial_left_(initial.size()),
      table_(&arena_),
      names_(&arena_) {
  table_.reserve(4 * initial.size() + 16);
  names_.reserve(4 * initial.size() + 16);
  entry("");
  pending_.reserve(initial.size());
  for (const auto& package : initial) {
    auto& info = entry(package.json->name);
    info.allow_prerelease = true;
    // Counts instead of setting a flag, because two initial packages may share a name and both
    // stay queued.
    ++info.queued;
    pending_.push_back({package, &info});
  }
}

// The key is a view, so the caller's text must outlive the state. The value is built in place with
// the arena's allocator, as DependencyInfo can be neither copied nor moved.
ResolutionState::DependencyInfo& ResolutionState::entry(std::string_view name) {
  auto [at, inserted] = table_.try_emplace(name);
  if (inserted) names_.emplace_back(name, &at->second);
  return at->second;
}

void ResolutionState::add_root_dependency(std::string_view name, version::VersionRange range, bool allow_prerelease) {
  // A deque keeps references to its elements valid while it grows at the end, so the pointers to
  // earlier ranges survive later calls.
  const auto& stored = root_ranges_.emplace_back(std::move(range));
  auto& info = entry(name);
  // Everything but the queued count is reset, since an initial package of this name may already
  // wait in pending_. Requirements recorded earlier by other packages are dropped as well, which
  // is why the roots have to be added before the locked and unlocked packages.
  info.chosen.reset();
  info.current = nullptr;
  info.requirements.assign({{"", &entry(""), &stored}});
  info.dependencies.clear();
  info.legacy_packages.clear();
  info.legacy_by.clear();
  info.taken = 0;
  info.touched = false;
  info.unlocked = false;
  info.allow_prerelease = allow_prerelease;
  auto& project = entry("");
  if (std::none_of(project.dependencies.begin(), project.dependencies.end(),
                   [&](const Edge& e) { return e.name == name; })) {
    project.dependencies.push_back({name, &stored, &info});
  }
}

void ResolutionState::add_present(std::string_view name, const version::Version& version,
                                  const DependencyMap& dependencies, const records::PackageManifest* manifest) {
  auto& info = entry(name);
  info.current = &version;
  if (version.is_prerelease()) info.allow_prerelease = true;
  info.dependencies.clear();
  for (const auto& [dependency, range] : dependencies) {
    if (!followed(dependency)) continue;
    auto& required = entry(dependency);
    // The link is stored on both sides: the edge lets add_package find and withdraw the
    // requirement later, and the requirement lets build_result judge the version finally chosen.
    info.dependencies.push_back({dependency, &range.range, &required});
    required.requirements.push_back({name, &info, &range.range});
  }
  if (manifest != nullptr) {
    for (const auto& legacy : manifest->legacy_packages) {
      if (!followed(legacy)) continue;
      info.legacy_packages.push_back(legacy);
      entry(legacy).legacy_by.push_back(name);
    }
  }
}

void ResolutionState::add_locked_dependency(const LockedDependencyInfo& locked,
                                            const environment::PackageCollection& collection) {
  // The lock supplies the dependencies, and the collection's manifest only adds the legacy names;
  // a version that is not in the collection still counts as present.
  auto found = find_package_by_name(collection, locked.name, VersionSelector::specific_version(locked.version));
  add_present(locked.name, locked.version, locked.dependencies, found ? found->json : nullptr);
}

void ResolutionState::add_unlocked_name(std::string_view name) { entry(name).unlocked = true; }

void ResolutionState::add_unlocked_package(const records::PackageManifest& manifest) {
  add_present(manifest.name, manifest.version, manifest.vpm_dependencies, &manifest);
}

void ResolutionState::add_project(const UnityProject& project, const environment::PackageCollection& collection,
                                  const std::vector<LockedDependencyInfo>* locked,
                                  const PendingProjectChangesBuilder* builder) {
  const auto& manifest_locked = project.vpm_manifest().all_locked();
  LockedVersionOf locked_version;
  if (locked == nullptr) {
    locked_version = [&](std::string_view name) -> const version::Version* {
      const auto* entry = manifest_locked.find(name);
      return entry ? &entry->version : nullptr;
    };
  } else {
    locked_version = [locked](std::string_view name) -> const version::Version* {
      auto found = std::find_if(locked->begin(), locked->end(),
                                [&](const LockedDependencyInfo& entry) { return entry.name == name; });
      return found == locked->end() ? nullptr : &found->version;
    };
  }
  for (auto& root : root_requirements(project, locked_version, builder)) {
    add_root_dependency(root.name, std::move(root.range), root.allow_prerelease);
  }
  if (locked == nullptr) {
    for (const auto& [name, entry] : manifest_locked) add_locked_dependency(*project.get_locked(name), collection);
  } else {
    for (const auto& entry : *locked) add_locked_dependency(entry, collection);
  }
  for (const auto& unlocked : project.unlocked_packages()) {
    // Folder name and manifest name can differ, so both are barred from lookup; a folder without a
    // manifest still blocks its own name.
    add_unlocked_name(unlocked.folder_name);
    if (!unlocked.manifest) continue;
    add_unlocked_name(unlocked.manifest->name);
    add_unlocked_package(*unlocked.manifest);
  }
}

std::optional<ResolutionState::Next> ResolutionState::next_package() {
  if (pending_.empty()) return std::nullopt;
  Next next{pending_.back(), initial_left_ > 0};
  pending_.pop_back();
  // queued has to equal the number of this name's packages in pending_, because should_add_package
  // dereferences its search result without checking for the end.
  --next.pending.info->queued;
  if (initial_left_ > 0) --initial_left_;
  return next;
}

bool ResolutionState::add_package(const Pending& pending, bool initial) {
  const auto& package = pending.package;
  const auto& manifest = *package.json;
  const std::string_view name = manifest.name;
  auto& info = *pending.info;
  // A package can become legacy while it waits in the queue, so the check is made when it is
  // taken.
  if (info.is_legacy()) return false;
  if (!initial && info.unlocked) return false;

  // Marks the entry for the conflict check in build_result; the names whose requirements or legacy
  // status change below are marked for the same reason.
  info.touched = true;
  info.chosen = package;
  info.current = &manifest.version;
  ++info.taken;

  // What the version it replaces asked for goes first, so a name both
  // versions name ends with the new record.
  for (const auto& dependency : info.dependencies) {
    // A stale requirement would produce conflicts on behalf of a version that is no longer chosen.
    // If A 1.0.0 needed B and A 2.0.0 does not, B loses its record from A here and gains none
    // below.
    std::erase_if(dependency.info->requirements, [&](const Requirement& r) { return r.source == name; });
    dependency.info->touched = true;
  }
  info.dependencies.clear();
  for (const auto& [dependency, range] : manifest.vpm_dependencies) {
    if (!follows_dependency(name, dependency)) continue;
    auto& required = entry(dependency);
    info.dependencies.push_back({dependency, &range.range, &required});
    // A record from this name that is still listed gets the new range instead of a twin, since a
    // twin would raise the retake limit in resolve and name the requirer twice in a conflict.
    auto existing = std::find_if(required.requirements.begin(), required.requirements.end(),
                                 [&](const Requirement& r) { return r.source == name; });
    if (existing != required.requirements.end()) {
      existing->range = &range.range;
    } else {
      required.requirements.push_back({name, &info, &range.range});
    }
    required.touched = true;
  }
  for (const auto& legacy : info.legacy_packages) {
    auto& declared = entry(legacy);
    // The name stays legacy as long as another package still declares it.
    std::erase(declared.legacy_by, name);
    declared.touched = true;
  }
  info.legacy_packages.clear();
  for (const auto& legacy : manifest.legacy_packages) {
    if (!followed(legacy)) continue;
    info.legacy_packages.push_back(legacy);
    auto& declared = entry(legacy);
    if (std::find(declared.legacy_by.begin(), declared.legacy_by.end(), name) == declared.legacy_by.end()) {
      declared.legacy_by.push_back(name);
    }
    declared.touched = true;
  }
  return true;
}

PrereleaseAcceptance ResolutionState::matching_mode(const DependencyInfo& info) const {
  return allow_prerelease_ || info.allow_prerelease ? Mode::Always : Mode::WhenNamed;
}

bool ResolutionState::should_add_package(std::string_view source, const Edge& dependency) const {
  const auto& [name, range, info] = dependency;
  if (info->is_legacy()) {
    debug("processing package {}: dependency {} version {}: legacy package", source, name, *range);
    return false;
  }
  if (info->unlocked) {
    debug("processing package {}: dependency {} version {}: unlocked package", source, name, *range);
    return false;
  }
  const auto mode = matching_mode(*info);
  // A queued version is judged before the current one because it is due to replace it. With 1.4.0
  // queued and a new range of ">=2.0.0" the answer is true, and add_pending_package then discards
  // 1.4.0 if the lookup finds a version.
  if (info->queued > 0) {
    // The one nearest the front, should a name be queued more than once.
    auto pending = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.info == info; });
    if (!range->match_version(pending->package.json->version, mode)) return true;
    debug("processing package {}: dependency {} version {}: pending matches", source, name, *range);
    return false;
  }
  if (info->current == nullptr || !range->match_version(*info->current, mode)) return true;
  debug("processing package {}: dependency {} version {}: existing matches", source, name, *range);
  return false;
}

void ResolutionState::add_pending_package(environment::PackageInfo package, DependencyInfo& info) {
  // Drops every waiting package of this name, so exactly one remains after the push and the count
  // can be set to 1.
  if (info.queued > 0) std::erase_if(pending_, [&](const Pending& p) { return p.info == &info; });
  info.queued = 1;
  pending_.push_back({package, &info});
}

ResolutionCycle ResolutionState::cycle() const {
  ResolutionCycle out;
  for (const auto& [name, info] : names_) {
    // More than one take is all that is tested, so names re-chosen without being part of the cycle
    // are listed too.
    if (info->taken > 1) out.packages.emplace_back(name);
  }
  std::sort(out.packages.begin(), out.packages.end());
  return out;
}

std::expected<PackageResolutionResult, ResolutionCycle> ResolutionState::resolve(
    const environment::PackageCollection& collection, PackageResolutionContext& missing,
    const std::optional<version::UnityVersion>& unity) && {
  debug_ = base::log_enabled(base::LogLevel::Debug, kLogTarget);
  while (auto next = next_package()) {
    const auto& manifest = *next->pending.package.json;
    debug("processing package {} version {}", manifest.name, manifest.version);
    if (!add_package(next->pending, next->initial)) continue;
    const auto& info = *next->pending.info;
    // With two requirements the limit is 10, so the eleventh take of the name ends the run with an
    // error. Later requirers raise the limit as they are recorded.
    if (info.taken > info.requirements.size() + kRetakesAllowed) {
      auto error = cycle();
      base::log_warn(kLogTarget, "{}", error.to_string());
      return std::unexpected(std::move(error));
    }
    // Only the package's own entry changes below, and not its dependency list.
    for (const auto& dependency : info.dependencies) {
      debug("processing package {}: dependency {} version {}", manifest.name, dependency.name, *dependency.range);
      if (!should_add_package(manifest.name, dependency)) continue;
      if (auto found = find_dependency(collection, dependency.name, *dependency.range, allow_prerelease_,
                                       manifest.version.is_prerelease(), unity)) {
        add_pending_package(*found, *dependency.info);
      } else {
        missing.add_dependency_range(dependency.name, *dependency.range);
      }
    }
  }
  return build_result();
}

PackageResolutionResult ResolutionState::build_result() const {
  PackageResolutionResult result;
  for (const auto& [name, entry] : names_) {
    const auto& info = *entry;
    // A legacy name is reported as such only: even a version chosen earlier in the run is left out
    // of new_packages.
    if (info.is_legacy()) {
      result.found_legacy_packages.emplace_back(name);
      continue;
    }
    if (info.chosen) result.new_packages.push_back(*info.chosen);
    if (!info.touched || info.current == nullptr) continue;
    const auto mode = matching_mode(info);
    std::vector<std::string> missed;
    bool any_chosen = info.chosen.has_value();
    for (const auto& requirement : info.requirements) {
      const auto& source = *requirement.source_info;
      // Requirements from packages that became legacy themselves no longer count.
      if (source.is_legacy() || requirement.range->match_version(*info.current, mode)) continue;
      missed.emplace_back(requirement.source);
      // If A was chosen and needs B ">=2.0.0" while B stays locked at 1.0.0, B is reported as
      // missing the requirement of A, though B itself was not chosen.
      any_chosen = any_chosen || source.chosen.has_value();
    }
    // An old disagreement between packages this run did not touch is not news.
    if (!missed.empty() && any_chosen) result.conflicts.emplace_back(std::string(name), std::move(missed));
  }
  return result;
}

}  // namespace brumo_vpm::unity_project
