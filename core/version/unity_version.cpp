/*
 * Turns Unity version texts into small value types and back, and supplies the release letter
 * mapping, its rank and the hash. Parsing cuts the text from left to right at the dots, the
 * release letter and an optional "c", and passes each piece to read_number, which enforces the
 * digit and range rules. One bad piece rejects the whole text. The functions keep no state between
 * calls.
 */
#include "core/version/unity_version.hpp"

#include <limits>

#include <fmt/format.h>

namespace brumo_vpm::version {
namespace {

// A decimal number of at most `max`: non-empty, one optional leading "+",
// then only ASCII digits. Leading zeros are fine.
template <typename T>
std::optional<T> read_number(std::string_view text) {
  // Only one sign is dropped, so "++1" fails on its second plus and a lone "+" fails as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value cannot wrap on long input: for 16 bits it is at most
    // 65535 before a step and 655359 after it.
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace

char release_letter(ReleaseType type) {
  switch (type) {
    case ReleaseType::Alpha: return 'a';
    case ReleaseType::Beta: return 'b';
    case ReleaseType::Normal: return 'f';
    case ReleaseType::China: return 'c';
    case ReleaseType::Patch: return 'p';
    case ReleaseType::Experimental: break;
  }
  // Stands outside the switch so that every path returns a character. The switch has no default,
  // which lets a compiler warn when a new enumerator is not handled.
  return 'x';
}

// Inverse of release_letter and case-sensitive; the two must change together.
std::optional<ReleaseType> release_type_from_letter(char letter) {
  switch (letter) {
    case 'a': return ReleaseType::Alpha;
    case 'b': return ReleaseType::Beta;
    case 'f': return ReleaseType::Normal;
    case 'c': return ReleaseType::China;
    case 'p': return ReleaseType::Patch;
    case 'x': return ReleaseType::Experimental;
    default: return std::nullopt;
  }
}

// Used by <=> in place of the enum value, because Normal and China differ as enumerators but must
// rank alike.
int release_rank(ReleaseType type) {
  switch (type) {
    case ReleaseType::Alpha: return 1;
    case ReleaseType::Beta: return 2;
    case ReleaseType::Normal:
    case ReleaseType::China: return 3;
    case ReleaseType::Patch: return 4;
    case ReleaseType::Experimental: break;
  }
  return 5;
}

std::optional<UnityVersion> UnityVersion::parse(std::string_view text) {
  const auto first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const auto major = read_number<std::uint16_t>(text.substr(0, first_dot));
  if (!major) return std::nullopt;
  text.remove_prefix(first_dot + 1);

  const auto second_dot = text.find('.');
  if (second_dot == std::string_view::npos) return std::nullopt;
  const auto minor = read_number<std::uint8_t>(text.substr(0, second_dot));
  if (!minor) return std::nullopt;
  text.remove_prefix(second_dot + 1);

  // Finds the first release letter. Any other character before it ends up in the build text and is
  // refused by read_number.
  const auto letter_at = text.find_first_of("abcfpx");
  if (letter_at == std::string_view::npos) return std::nullopt;
  const auto build = read_number<std::uint8_t>(text.substr(0, letter_at));
  if (!build) return std::nullopt;
  // Always holds a value, because the characters searched for above are exactly the cases of
  // release_type_from_letter. A letter added to the search needs a case there too, as the result
  // is dereferenced unchecked.
  const auto release_type = release_type_from_letter(text[letter_at]);
  text.remove_prefix(letter_at + 1);

  // A suffix after "-" is not part of the version.
  text = text.substr(0, text.find('-'));

  UnityVersion v{*major, *minor, *build, *release_type, 0, std::nullopt};
  // Searched after the suffix is cut off, so a "c" behind "-" is not mistaken for a China
  // increment. The release letter is gone as well: for 2022.3.22c1c2 the text is now "1c2", giving
  // increment 1 and China increment 2.
  const auto c_at = text.find('c');
  // Without a "c", c_at is npos and substr takes the whole remaining text.
  const auto increment = read_number<std::uint8_t>(text.substr(0, c_at));
  if (!increment) return std::nullopt;
  v.increment = *increment;
  if (c_at != std::string_view::npos) {
    const auto china = read_number<std::uint8_t>(text.substr(c_at + 1));
    // Zero is refused to keep the rule that china_increment is either absent or at least 1.
    if (!china || *china == 0) return std::nullopt;
    v.china_increment = china;
  }
  return v;
}

std::string UnityVersion::to_string() const {
  std::string out = fmt::format("{}.{}.{}{}{}", major, minor, build, release_letter(release_type), increment);
  if (china_increment) fmt::format_to(std::back_inserter(out), "c{}", *china_increment);
  return out;
}

std::optional<PartialUnityVersion> PartialUnityVersion::parse(std::string_view text) {
  const auto dot = text.find('.');
  // Without a dot this takes the whole text as the major.
  const auto major = read_number<std::uint16_t>(text.substr(0, dot));
  if (!major) return std::nullopt;
  if (dot == std::string_view::npos) return PartialUnityVersion{*major, 0};
  const auto minor = read_number<std::uint8_t>(text.substr(dot + 1));
  if (!minor) return std::nullopt;
  return PartialUnityVersion{*major, *minor};
}

// The minor is always printed, so a value parsed from "2022" comes out as 2022.0, which parses
// back to the same value.
std::string PartialUnityVersion::to_string() const { return fmt::format("{}.{}", major, minor); }

std::string PartialUnityVersion::debug_string() const {
  return fmt::format("PartialUnityVersion({}, {})", major, minor);
}

}  // namespace brumo_vpm::version

std::size_t std::hash<brumo_vpm::version::UnityVersion>::operator()(
    const brumo_vpm::version::UnityVersion& v) const noexcept {
  // Packs every field, "c" folded into "f", so this is consistent with ==.
  using brumo_vpm::version::ReleaseType;
  const ReleaseType letter = v.release_type == ReleaseType::China ? ReleaseType::Normal : v.release_type;
  std::uint64_t packed = v.major;
  packed = (packed << 8) | v.minor;
  packed = (packed << 8) | v.build;
  packed = (packed << 8) | static_cast<std::uint8_t>(letter);
  packed = (packed << 8) | v.increment;
  // Nine bits: the top one marks that a China increment is present, the lower eight hold it. With
  // the 16 bits of major and four fields of 8 bits this makes 57, so nothing is shifted out of the
  // 64.
  packed = (packed << 9) | (v.china_increment ? 0x100u | *v.china_increment : 0u);
  return std::hash<std::uint64_t>{}(packed);
}
