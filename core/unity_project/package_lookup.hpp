#pragma once
// Choosing one version of a package: what a caller asks for (VersionSelector),
// whether a package version suits a project's Unity editor, and the search
// over every repository and user package of a collection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/environment/package_collection.hpp"
#include "core/records/package_manifest.hpp"
#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::unity_project {

using PrereleaseMode = version::PrereleaseAcceptance;

// Which editors a package version may go into: old SDK and resolver releases
// only 2019, newer SDK releases the exact major.minor their "unity" names,
// every other package with a "unity" that major.minor and later ones, and a
// package without one any editor.
struct UnityRequirement {
  enum class Kind { Any, Only2019, Exactly, AtLeast };
  Kind kind = Kind::Any;
  std::uint16_t major = 0;
  std::uint8_t minor = 0;

  bool admits(const version::UnityVersion& unity) const;
  // As a user reads it: "2019", "2022.3", "2022.3+"; empty for Any.
  std::string to_string() const;
  friend bool operator==(const UnityRequirement&, const UnityRequirement&) = default;
};
UnityRequirement unity_requirement(const records::PackageManifest& manifest);

// Whether the package version may go into a project on that editor.
bool is_compatible_with_unity(const records::PackageManifest& manifest, const version::UnityVersion& unity);

// What a caller wants of a package. It borrows the versions and ranges it is
// made from; they must outlive it.
class VersionSelector {
 public:
  // Exactly this version (numbers and prerelease), yanked or not, whatever
  // its Unity requirement.
  static VersionSelector specific_version(const version::Version& version);
  // The newest release (or prerelease, when included).
  static VersionSelector latest(bool include_prerelease, std::optional<version::UnityVersion> unity = std::nullopt);
  static VersionSelector range(const version::VersionRange& range, PrereleaseMode mode,
                               std::optional<version::UnityVersion> unity = std::nullopt);
  // Every range must match; an empty list matches every version.
  static VersionSelector ranges(std::span<const version::VersionRange* const> ranges, PrereleaseMode mode,
                                std::optional<version::UnityVersion> unity = std::nullopt);

  // The version test, then not yanked (except for a specific version), then
  // the Unity test when the selector carries a Unity version.
  bool satisfies(const records::PackageManifest& manifest) const;
  // The wanted version of specific_version, else nullptr.
  const version::Version* specific() const;

 private:
  struct Specific {
    const version::Version* version;
  };
  struct Latest {
    bool include_prerelease;
  };
  struct Range {
    const version::VersionRange* range;
    PrereleaseMode mode;
  };
  struct Ranges {
    std::span<const version::VersionRange* const> ranges;
    PrereleaseMode mode;
  };
  using Kind = std::variant<Specific, Latest, Range, Ranges>;

  VersionSelector(Kind kind, std::optional<version::UnityVersion> unity) : kind_(kind), unity_(unity) {}

  Kind kind_;
  std::optional<version::UnityVersion> unity_;
};

using VersionTable = std::unordered_map<version::Version, records::PackageManifest>;

// The chosen version of one package's table, or nullptr. A specific version is
// looked up directly; any other selector takes the greatest satisfying,
// unyanked version.
const records::PackageManifest* select_package_version(const VersionTable& versions, const VersionSelector& selector);

// The greatest satisfying version the collection offers under `name` (byte for
// byte): each repository's choice in the collection's order, then each user
// package of that name; among equal versions the one met last wins, so a user
// package beats a repository. Only the places that offer the name are looked at.
std::optional<environment::PackageInfo> find_package_by_name(const environment::PackageCollection& collection,
                                                             std::string_view name, const VersionSelector& selector);

}  // namespace brumo_vpm::unity_project
