#pragma once
// Semantic versions: three numbers, a prerelease and build metadata.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/version/actual_identifier.hpp"
#include "core/version/parsing_buf.hpp"

namespace brumo_vpm::version {

// The largest number a parsed version segment may hold (2^63 - 1).
inline constexpr std::uint64_t kMaxSegment = 9223372036854775807ULL;

// Reads one number segment: no sign, no leading zeros, at most kMaxSegment.
std::expected<std::uint64_t, ParseVersionError> read_number(ParsingBuf& buf);

// Ordered by the numbers, then the prerelease (a release above its
// prereleases). The build metadata takes part in neither order nor equality,
// so two versions may be equal yet print differently; hence weak ordering.
//
// Invariant: parse(to_string(v)) gives a version equal to v with the same
// build text, for every v produced by parsing.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  Prerelease pre;
  BuildMetadata build;

  // What a JSON reader names when a value is not a version.
  static constexpr std::string_view kExpecting = "valid version";

  // Reads one version from the front of `buf`; whatever follows stays there.
  static std::expected<Version, ParseVersionError> parse(ParsingBuf& buf);
  // The whole text must be one version: no white space, no "v", exactly three numbers.
  static std::expected<Version, ParseVersionError> parse(std::string_view text);
  static std::expected<Version, ParseVersionError> from_str(std::string_view text) { return parse(text); }

  bool is_prerelease() const { return !pre.is_empty(); }

  std::string to_string() const;
  // "Version { major: 1, minor: 2, patch: 3, pre: Prerelease(), build: BuildMetadata() }"
  std::string debug_string() const;

  friend bool operator==(const Version& a, const Version& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre;
  }
  friend std::weak_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return a.pre <=> b.pre;
  }
};

}  // namespace brumo_vpm::version

// Consistent with ==: the build metadata is not hashed.
template <>
struct std::hash<brumo_vpm::version::Version> {
  std::size_t operator()(const brumo_vpm::version::Version& v) const noexcept;
};

template <>
struct fmt::formatter<brumo_vpm::version::Version> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const brumo_vpm::version::Version& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
