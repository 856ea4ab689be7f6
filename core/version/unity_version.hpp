#pragma once
// Unity editor versions (2022.3.22f1, 2022.3.22f1c1) and the coarse
// major[.minor] form that package manifests carry.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brumo_vpm::version {

enum class ReleaseType : std::uint8_t {
  Alpha = 0,         // "a"
  Beta = 1,          // "b"
  Normal = 2,        // "f"
  China = 3,         // "c", ranked with "f"
  Patch = 4,         // "p"
  Experimental = 5,  // "x"
};

char release_letter(ReleaseType type);
std::optional<ReleaseType> release_type_from_letter(char letter);
// a < b < f = c < p < x
int release_rank(ReleaseType type);
// The same letter, or "f" and "c".
constexpr bool same_release_letter(ReleaseType a, ReleaseType b) {
  auto fold = [](ReleaseType t) { return t == ReleaseType::China ? ReleaseType::Normal : t; };
  return fold(a) == fold(b);
}

// Ordered by major, minor, build, release rank and increment. "f" and "c"
// rank alike and the China increment takes no part, so the order is weak:
// 2022.3.22f1, 2022.3.22c1 and 2022.3.22f1c5 are equivalent.
//
// Equal when every field is, except that the release letters "f" and "c" count
// as one: 2022.3.22f1 == 2022.3.22c1, but 2022.3.22f1 != 2022.3.22f1c5. Editor
// lists match the versions a project or Unity Hub names this way. The hash
// follows this equality.
//
// Invariant: parse(to_string(v)) == v for every valid value.
struct UnityVersion {
  std::uint16_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t build = 0;
  ReleaseType release_type = ReleaseType::Normal;
  std::uint8_t increment = 0;
  std::optional<std::uint8_t> china_increment;  // never 0

  // None for any malformed text; nothing is trimmed. A "-" after the release
  // letter and everything behind it are ignored. Allocates nothing.
  static std::optional<UnityVersion> parse(std::string_view text);

  std::string to_string() const;

  friend bool operator==(const UnityVersion& a, const UnityVersion& b) {
    return a.major == b.major && a.minor == b.minor && a.build == b.build && a.increment == b.increment &&
           a.china_increment == b.china_increment && same_release_letter(a.release_type, b.release_type);
  }
  friend std::weak_ordering operator<=>(const UnityVersion& a, const UnityVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.build <=> b.build; c != 0) return c;
    if (auto c = release_rank(a.release_type) <=> release_rank(b.release_type); c != 0) return c;
    return a.increment <=> b.increment;
  }
};

// A package manifest's "unity" value: major, or major.minor (minor 0 when
// absent, so 2022 and 2022.0 are one value).
struct PartialUnityVersion {
  std::uint16_t major = 0;
  std::uint8_t minor = 0;

  static constexpr std::string_view kExpecting = "unity version (major or major.minor)";

  static std::optional<PartialUnityVersion> parse(std::string_view text);

  std::string to_string() const;
  // "PartialUnityVersion(2022, 3)"
  std::string debug_string() const;

  friend bool operator==(const PartialUnityVersion&, const PartialUnityVersion&) = default;
  friend auto operator<=>(const PartialUnityVersion&, const PartialUnityVersion&) = default;
};

}  // namespace brumo_vpm::version

template <>
struct std::hash<brumo_vpm::version::UnityVersion> {
  std::size_t operator()(const brumo_vpm::version::UnityVersion& v) const noexcept;
};

template <>
struct fmt::formatter<brumo_vpm::version::UnityVersion> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const brumo_vpm::version::UnityVersion& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<brumo_vpm::version::PartialUnityVersion> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const brumo_vpm::version::PartialUnityVersion& v, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
