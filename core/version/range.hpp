#pragma once
// Version ranges: alternatives joined by "||", each a set of comparators that
// must all hold, and their matching against versions.
//
// Invariant: for every range read from text, printing it and reading the text
// back gives an equal range (equal down to the build texts and wildcard
// characters), and so does every range built from a Version.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "base/boxed_optional.hpp"
#include "core/version/actual_identifier.hpp"
#include "core/version/parsing_buf.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::version {

// One number of a partial version: a number up to kMaxSegment, or a marker
// for a segment that was not written or was written as a wildcard. The three
// wildcards behave alike; they differ only in how they print.
class Segment {
 public:
  static const Segment NOT_EXISTS;
  static const Segment STAR;     // "*"
  static const Segment UPPER_X;  // "X"
  static const Segment LOWER_X;  // "x"

  // A number segment. Parsed versions never exceed kMaxSegment; a larger
  // value (only a hand-built Version can hold one) is clamped to it rather
  // than turning into one of the markers.
  static constexpr Segment number(std::uint64_t value) { return Segment(value > kMaxSegment ? kMaxSegment : value); }

  static std::expected<Segment, ParseVersionError> parse(ParsingBuf& buf);

  constexpr bool is_number() const { return raw_ <= kMaxSegment; }
  constexpr bool exists() const { return raw_ != kNotExists; }
  constexpr bool is_wildcard() const { return exists() && !is_number(); }
  constexpr std::optional<std::uint64_t> as_number() const {
    if (!is_number()) return std::nullopt;
    return raw_;
  }
  // Wildcards and missing segments count as 0.
  constexpr std::uint64_t number_or_zero() const { return is_number() ? raw_ : 0; }

  void append_to(std::string& out) const;
  std::string to_string() const;
  // "Segment(NOT_EXISTS)", "Segment(STAR)", "Segment(12)" and so on.
  std::string debug_string() const;

  friend constexpr bool operator==(Segment, Segment) = default;

 private:
  static constexpr std::uint64_t kNotExists = ~std::uint64_t{0};
  static constexpr std::uint64_t kStar = kNotExists - 1;
  static constexpr std::uint64_t kUpperX = kNotExists - 2;
  static constexpr std::uint64_t kLowerX = kNotExists - 3;

  constexpr explicit Segment(std::uint64_t raw) : raw_(raw) {}

  std::uint64_t raw_;
};

inline constexpr Segment Segment::NOT_EXISTS{Segment::kNotExists};
inline constexpr Segment Segment::STAR{Segment::kStar};
inline constexpr Segment Segment::UPPER_X{Segment::kUpperX};
inline constexpr Segment Segment::LOWER_X{Segment::kLowerX};

// A version as written in a range: 1, 1.2, 1.x, 1.2.3-rc+b. The major always
// exists; a missing minor implies a missing patch; prerelease and build only
// follow three written segments.
struct PartialVersion {
  Segment major = Segment::number(0);
  Segment minor = Segment::NOT_EXISTS;
  Segment patch = Segment::NOT_EXISTS;
  Prerelease pre;
  BuildMetadata build;

  static std::expected<PartialVersion, ParseVersionError> parse(ParsingBuf& buf);
  // The numbers, prerelease and build of `version`.
  static PartialVersion from_version(Version version);

  // All three segments are numbers.
  bool is_full() const { return major.is_number() && minor.is_number() && patch.is_number(); }
  bool names_prerelease() const { return !pre.is_empty(); }
  // The version with the same numbers, prerelease and build when full.
  std::optional<Version> to_version() const;

  // Missing and wildcard segments as 0, with this prerelease.
  Version floor() const;
  // floor(), with the prerelease "0" (the lowest there is) when none is named.
  Version low() const;
  // The exclusive upper bound of a partial version that is not full.
  Version ceiling() const;
  // v >= this (">="), and v <= this ("<="; exclusive ceiling when not full).
  bool at_least(const Version& v) const;
  bool at_most(const Version& v) const;

  void append_to(std::string& out) const;
  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const PartialVersion&, const PartialVersion&) = default;
};

enum class ComparatorKind : std::uint8_t {
  Tilde = 0,
  Caret = 1,
  Exact = 2,
  GreaterThan = 3,
  GreaterThanOrEqual = 4,
  LessThan = 5,
  LessThanOrEqual = 6,
  Hyphen = 7,
  Star = 8,
};

std::string_view kind_name(ComparatorKind kind);

// One condition of a set. A `Hyphen` holds two partial versions (lower bound
// first); every other kind holds one.
class Comparator {
 public:
  // A Hyphen made here has `version` as both of its bounds.
  static Comparator make(ComparatorKind kind, PartialVersion version);
  static Comparator hyphen(PartialVersion lower, PartialVersion upper);

  static std::expected<Comparator, ParseVersionError> parse(ParsingBuf& buf);

  ComparatorKind kind() const { return kind_; }
  // The partial version (the lower bound of a Hyphen).
  const PartialVersion& version() const { return version_; }
  // The upper bound of a Hyphen; nullptr for every other kind.
  const PartialVersion* upper() const { return upper_ ? &*upper_ : nullptr; }

  // Whether `v` satisfies the condition, before any prerelease gate.
  bool matches(const Version& v) const;
  bool names_prerelease() const;

  void append_to(std::string& out) const;
  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const Comparator&, const Comparator&) = default;

 private:
  Comparator(ComparatorKind kind, PartialVersion version, base::BoxedOptional<PartialVersion> upper)
      : kind_(kind), version_(std::move(version)), upper_(std::move(upper)) {}

  ComparatorKind kind_;
  PartialVersion version_;
  // Only a Hyphen has one, so it costs the others a pointer.
  base::BoxedOptional<PartialVersion> upper_;
};

// When a version with a prerelease may satisfy a comparator.
enum class PrereleaseAcceptance : std::uint8_t {
  Never = 0,
  Always = 1,
  // Only comparators that name a prerelease themselves admit one.
  WhenNamed = 2,
};

// Comparators that must all hold. An empty set holds for every version.
struct ComparatorSet {
  // Most sets hold one comparator (">=1.2.0", "^2.0.0"); it is kept inline so
  // that the tens of thousands of ranges of a repository cost no block each.
  boost::container::small_vector<Comparator, 1> comparators;

  // Reads comparators until the cursor is empty; a text of white space only
  // is the empty set.
  static std::expected<ComparatorSet, ParseVersionError> parse(ParsingBuf& buf);

  bool match_version(const Version& v, PrereleaseAcceptance mode) const;

  void append_to(std::string& out) const;
  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const ComparatorSet&, const ComparatorSet&) = default;
};

struct VersionRange {
  // The alternatives; the range holds when one of them holds. A range with no
  // set holds for nothing. Nearly every range is one set, and a repository
  // holds tens of thousands of ranges: kept inline, that set costs no block
  // of its own.
  boost::container::small_vector<ComparatorSet, 1> comparators;

  // What a JSON reader names when a value is not a range.
  static constexpr std::string_view kExpecting = "valid version range";

  // The whole text is one range. Nothing is trimmed around it.
  static std::expected<VersionRange, ParseVersionError> parse(std::string_view text);
  static std::expected<VersionRange, ParseVersionError> from_str(std::string_view text) { return parse(text); }

  // A bare version: printed as the version itself, matches only it.
  static VersionRange from_version(Version version);
  // ">=" the version.
  static VersionRange same_or_later(Version version);
  // "=" the version.
  static VersionRange specific(Version version);
  // A single bare full version V becomes "=V"; any other range is unchanged.
  static VersionRange pin_bare_version(VersionRange range);
  // Every set of `first` joined with every set of `second`, first-major order.
  // The result is not simplified.
  static VersionRange intersect(const VersionRange& first, const VersionRange& second);

  bool match_version(const Version& v, PrereleaseAcceptance mode) const;
  bool matches(const Version& v) const { return match_version(v, PrereleaseAcceptance::WhenNamed); }
  bool contains_prerelease() const;

  // The partial version of a range made of exactly one set holding exactly one
  // bare comparator with three numbers; nullptr otherwise.
  const PartialVersion* single_bare_version() const;
  // The version of single_bare_version(), build text included.
  std::optional<Version> as_single_version() const;
  // Whether a version asked for by name satisfies the range: a single bare
  // full version accepts exactly that version (numbers and prerelease); any
  // other range is matched with every prerelease admitted.
  bool match_requested(const Version& v) const;

  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};

// A range declared as a dependency. It reads, prints and compares exactly like
// the range it wraps; only when matched or resolved does a single bare full
// version V stand for every version from V on.
struct DependencyRange {
  VersionRange range;

  static constexpr std::string_view kExpecting = VersionRange::kExpecting;

  static std::expected<DependencyRange, ParseVersionError> parse(std::string_view text);
  static std::expected<DependencyRange, ParseVersionError> from_str(std::string_view text) { return parse(text); }

  // For a single bare full version B: v >= B, prereleases included. Otherwise
  // the range with every prerelease admitted.
  bool matches(const Version& v) const;
  // For a single bare full version V: ">=V"; otherwise a copy of the range.
  VersionRange as_range() const;

  std::string to_string() const { return range.to_string(); }

  friend bool operator==(const DependencyRange&, const DependencyRange&) = default;
};

}  // namespace brumo_vpm::version

#define BRUMO_VPM_VERSION_TO_STRING_FORMATTER(Type)                                    \
  template <>                                                                          \
  struct fmt::formatter<brumo_vpm::version::Type> : fmt::formatter<std::string_view> { \
    template <typename FormatContext>                                                  \
    auto format(const brumo_vpm::version::Type& value, FormatContext& ctx) const {     \
      return fmt::formatter<std::string_view>::format(value.to_string(), ctx);         \
    }                                                                                  \
  };

BRUMO_VPM_VERSION_TO_STRING_FORMATTER(Segment)
BRUMO_VPM_VERSION_TO_STRING_FORMATTER(PartialVersion)
BRUMO_VPM_VERSION_TO_STRING_FORMATTER(Comparator)
BRUMO_VPM_VERSION_TO_STRING_FORMATTER(ComparatorSet)
BRUMO_VPM_VERSION_TO_STRING_FORMATTER(VersionRange)
BRUMO_VPM_VERSION_TO_STRING_FORMATTER(DependencyRange)

#undef BRUMO_VPM_VERSION_TO_STRING_FORMATTER
