/*
 * Decides which version of a package to take. A manifest is turned into a UnityRequirement, and
 * VersionSelector combines that editor test with the version test and the yanked flag.
 * select_package_version applies a selector to one package's table, and find_package_by_name
 * compares the winners of all repositories with the user packages of that name. Results point into
 * the tables and the collection they were chosen from, so those must outlive them.
 */
#include "core/unity_project/package_lookup.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brumo_vpm::unity_project {
namespace {

bool is_sdk_package(std::string_view name) {
  return name == "com.ziruro.base" || name == "com.ziruro.worlds" || name == "com.ziruro.avatars";
}

}  // namespace

// The rules for old releases come before the manifest's own "unity" and override it. An SDK
// package at 3.4.2 is 2019 only whatever it names, while 3.5.0 naming 2022.3 needs exactly 2022.3.
UnityRequirement unity_requirement(const records::PackageManifest& manifest) {
  using Kind = UnityRequirement::Kind;
  const auto& v = manifest.version;
  const bool sdk = is_sdk_package(manifest.name);
  // Releases from before the packages said which editor they need.
  if (sdk && v.major == 3 && v.minor <= 4) return {Kind::Only2019, 2019, 0};
  // 0.1.26 is the last patch of 0.1 caught here; from 0.1.27 on the manifest's own "unity"
  // decides.
  if (manifest.name == "com.ziruro.core.vpm-resolver" && v.major == 0 && v.minor == 1 && v.patch < 27) {
    return {Kind::Only2019, 2019, 0};
  }
  if (!manifest.unity) return {};
  const auto& wanted = *manifest.unity;
  // Only the three SDK names are tied to the exact editor; the resolver, once past the rule above,
  // is treated like any other package.
  return {sdk ? Kind::Exactly : Kind::AtLeast, wanted.major, wanted.minor};
}

bool UnityRequirement::admits(const version::UnityVersion& unity) const {
  switch (kind) {
    case Kind::Any: return true;
    case Kind::Only2019: return unity.major == 2019;
    case Kind::Exactly: return unity.major == major && unity.minor == minor;
    // Pairs compare the major first and the minor only on a tie. A package asking for 2019.4
    // therefore admits 2022.3, which comparing the minors separately would refuse because 3 is
    // less than 4.
    case Kind::AtLeast: return std::pair(unity.major, unity.minor) >= std::pair(major, minor);
  }
  return true;
}

std::string UnityRequirement::to_string() const {
  switch (kind) {
    case Kind::Any: return "";
    case Kind::Only2019: return "2019";
    case Kind::Exactly: return fmt::format("{}.{}", major, minor);
    case Kind::AtLeast: return fmt::format("{}.{}+", major, minor);
  }
  return "";
}

bool is_compatible_with_unity(const records::PackageManifest& manifest, const version::UnityVersion& unity) {
  return unity_requirement(manifest).admits(unity);
}

// No Unity version is stored, as satisfies answers for a specific version before it would look at
// one.
VersionSelector VersionSelector::specific_version(const version::Version& version) {
  return VersionSelector(Specific{&version}, std::nullopt);
}

VersionSelector VersionSelector::latest(bool include_prerelease, std::optional<version::UnityVersion> unity) {
  return VersionSelector(Latest{include_prerelease}, unity);
}

VersionSelector VersionSelector::range(const version::VersionRange& range, PrereleaseMode mode,
                                       std::optional<version::UnityVersion> unity) {
  return VersionSelector(Range{&range, mode}, unity);
}

// The span is stored as it is, so the array of pointers must outlive the selector as well as the
// ranges they point to.
VersionSelector VersionSelector::ranges(std::span<const version::VersionRange* const> ranges, PrereleaseMode mode,
                                        std::optional<version::UnityVersion> unity) {
  return VersionSelector(Ranges{ranges, mode}, unity);
}

const version::Version* VersionSelector::specific() const {
  const auto* specific = std::get_if<Specific>(&kind_);
  return specific ? specific->version : nullptr;
}

// The order matters: the exit for a specific version lies between the version test and the yanked
// test, and moving it would make withdrawn versions impossible to ask for by number.
bool VersionSelector::satisfies(const records::PackageManifest& manifest) const {
  const auto& v = manifest.version;
  bool matches = true;
  if (const auto* s = std::get_if<Specific>(&kind_)) {
    matches = *s->version == v;
  } else if (const auto* l = std::get_if<Latest>(&kind_)) {
    matches = l->include_prerelease || !v.is_prerelease();
  } else if (const auto* r = std::get_if<Range>(&kind_)) {
    matches = r->range->match_version(v, r->mode);
  } else {
    const auto& all = std::get<Ranges>(kind_);
    // All ranges share one prerelease mode, and a single range that does not match rules the
    // version out.
    matches = std::all_of(all.ranges.begin(), all.ranges.end(),
                          [&](const version::VersionRange* range) { return range->match_version(v, all.mode); });
  }
  if (!matches) return false;
  if (specific()) return true;
  if (manifest.brumo.is_yanked()) return false;
  return !unity_ || is_compatible_with_unity(manifest, *unity_);
}

const records::PackageManifest* select_package_version(const VersionTable& versions, const VersionSelector& selector) {
  if (const auto* wanted = selector.specific()) {
    // The lookup result is returned without calling satisfies, which would skip the yanked and
    // Unity tests for a specific version anyway.
    auto found = versions.find(*wanted);
    return found == versions.end() ? nullptr : &found->second;
  }
  const records::PackageManifest* best = nullptr;
  // An unordered_map has no useful order, so the whole table is walked and the greatest version so
  // far is kept.
  for (const auto& [version, manifest] : versions) {
    if (!selector.satisfies(manifest)) continue;
    if (best == nullptr || !(manifest.version < best->version)) best = &manifest;
  }
  return best;
}

std::optional<environment::PackageInfo> find_package_by_name(const environment::PackageCollection& collection,
                                                             std::string_view name, const VersionSelector& selector) {
  const auto* offered = collection.find_by_name(name);
  if (offered == nullptr) return std::nullopt;
  std::optional<environment::PackageInfo> best;
  // "Not less than" lets an equal version replace the current best. If two repositories and a user
  // package all offer 1.2.0, the user package is taken because it is considered last; a
  // repository's 1.3.0 would still beat it.
  auto consider = [&](const environment::PackageInfo& candidate) {
    if (!best || !(candidate.json->version < best->json->version)) best = candidate;
  };
  for (const auto& in_repository : offered->repositories) {
    if (const auto* chosen = select_package_version(in_repository.package->versions, selector)) {
      consider({chosen, environment::PackageInfo::Remote{in_repository.repository}});
    }
  }
  for (const auto* user_package : offered->user_packages) {
    // A user package is a single manifest without a version table, so the selector is applied to
    // it directly.
    if (selector.satisfies(user_package->manifest)) {
      consider({&user_package->manifest, environment::PackageInfo::Local{&user_package->folder}});
    }
  }
  return best;
}

}  // namespace brumo_vpm::unity_project
