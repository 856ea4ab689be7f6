#pragma once
// The release manifest the update server answers: the newest release's
// version, its notes, and per platform where its installer is downloaded
// from, the download's signature and the installer's arguments.
//
//   {"version":"v1.2.0","notes":"…","platforms":{"linux-x86_64":
//     {"url":"https://…","signature":"<base64 of a .minisig file>","args":["!peruser:--user"]}}}
//
// Reading is strict: one JSON value, exact keys (unknown ones are read over),
// no field twice ("name" stands for "version" and counts as the same field),
// the required ones present, values of their types. Either record may also be
// an array of its values in table order. A platform named twice keeps its
// later entry. Any fault rejects the whole manifest.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/version/version.hpp"

namespace quelb::updater {

// A Semantic Versioning 2.0.0 version. Unlike the package versions of the
// core, build metadata takes part in the order: a version without it ranks
// below the same version with it, and two build texts compare identifier by
// identifier (numbers by value, more leading zeros higher; a number below a
// word; words byte-wise; a prefix lower).
struct ReleaseVersion {
  brumo_vpm::version::Version version;

  // Leading lower-case "v"s are dropped ("vv1.2.0" is 1.2.0); the rest must be
  // a complete version: three numbers without leading zeros, then optional
  // prerelease and build identifiers (no empty ones, no leading zeros in
  // numeric prerelease identifiers), and nothing else.
  static std::optional<ReleaseVersion> parse(std::string_view text);
  std::string to_string() const { return version.to_string(); }

  friend bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
};

struct ReleaseManifestPlatform {
  std::string url;
  std::string signature;  // base64 of a minisign signature file, kept as received
  std::vector<std::string> args;
};

struct RemoteRelease {
  ReleaseVersion version;
  std::optional<std::string> notes;
  std::vector<std::pair<std::string, ReleaseManifestPlatform>> platforms;

  const ReleaseManifestPlatform* platform(std::string_view key) const;

  // The whole response body.
  static brumo_vpm::json::Result<RemoteRelease> parse(std::string_view body);
};

// How this copy of the program was installed: for this user, or for every
// user of the machine.
enum class InstallScope : std::uint8_t { PerUser = 1, Machine = 2 };

// The installer's arguments for `scope`, in order: plain ones pass as they
// are; "!peruser:x" and "!machine:x" pass as "x" for their own scope only;
// any other argument that begins with "!" is left out.
std::vector<std::string> installer_arguments(const std::vector<std::string>& args, InstallScope scope);

}  // namespace quelb::updater
