/*
 * Checks how ranges are read from text, printed, and rejected when malformed, and that ranges
 * built from versions can be read back. Most tests parse a row's text and compare the kind, the
 * segments, the error or the printed form with the row. A shared helper closes the loop by
 * printing a range, parsing that text and requiring an equal range, which ties the parser and the
 * printer together: a change to one usually needs a matching change to the other.
 */
#include "core/version/range.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brumo_vpm::version {
namespace {

using Kind = ParseVersionError::Kind;

// The streamed message is evaluated only when the expectation fails. That matters because error()
// may not be called on a result that holds a value. After a failure the caller gets a range with
// no set.
VersionRange must_parse_range(std::string_view text) {
  auto range = VersionRange::parse(text);
  EXPECT_TRUE(range.has_value()) << text << ": " << range.error().message();
  return range ? *range : VersionRange{};
}

Version version_of(std::string_view text) {
  auto v = Version::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Version{};
}

// Every printed form must read back into the same range.
void expect_round_trip(const VersionRange& range) {
  const std::string printed = range.to_string();
  auto again = VersionRange::parse(printed);
  // A fatal assertion is needed before the dereference below. It leaves this helper only; the
  // calling test continues with its next statement.
  ASSERT_TRUE(again.has_value()) << "\"" << printed << "\": " << again.error().message();
  EXPECT_EQ(*again, range) << printed;
  EXPECT_EQ(again->to_string(), printed);
}

// The printed form drops optional white space and a leading "v", and puts in the separators that
// the text left out. "1.2-3" is a Hyphen because a prerelease needs three segments first, while
// "1.2.3-4" is a prerelease. In "1.2.3-" the dash itself becomes the prerelease, hence "1.2.3--".
// "1x" reads as two comparators, "1" and "x". Wildcard characters are kept as written.
TEST(VersionRange, PrintsItsNormalForm) {
  struct Row {
    std::string_view text;
    std::string_view printed;
  };
  const Row rows[] = {
      {"", ""},
      {"||", " || "},
      {"1.0||", "1.0 || "},
      {"1.0.0||", "1.0.0 || "},
      {"1.0||2.0", "1.0 || 2.0"},
      {" || 1.0 ||\t", " || 1.0 || "},
      {"1.2.3", "1.2.3"},
      {"v1.2.3", "1.2.3"},
      {" >= 1.0 ", ">=1.0"},
      {">=1.0<2.0", ">=1.0 <2.0"},
      {"1.2.3  -  2", "1.2.3 - 2"},
      {"1.2-3", "1.2 - 3"},
      {"1-2", "1 - 2"},
      {"1.2.3-4", "1.2.3-4"},
      {"1.2.3-", "1.2.3--"},
      {"1.2.3-.x", "1.2.3--.x"},
      {"1.2.3beta", "1.2.3-beta"},
      {"1.2.xrc", "1.2.x-rc"},
      {"1.2.3-01", "1.2.3-01"},
      {"1.2.3-00", "1.2.3-00"},
      {"1.x", "1.x"},
      {"1.X", "1.X"},
      {"1.*", "1.*"},
      {"*", "*"},
      {"1x", "1 x"},
      {"~1.2 ^0.2.3 =1 >1 >=1 <1 <=1", "~1.2 ^0.2.3 =1 >1 >=1 <1 <=1"},
      {"~ 1.2", "~1.2"},
      {"^1.2.3-rc.1+build.5", "^1.2.3-rc.1+build.5"},
      {"1.2.3+0a", "1.2.3+0a"},
      {"1.2.3+0a1b2c3", "1.2.3+0a1b2c3"},
      {"1.2.x+0a", "1.2.x+0a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const VersionRange range = must_parse_range(row.text);
    EXPECT_EQ(range.to_string(), row.printed);
    EXPECT_EQ(fmt::format("{}", range), row.printed);
    expect_round_trip(range);
  }
}

TEST(VersionRange, SplitsAtDoubleBarsFromTheLeft) {
  // "1|||2" is "1" and "|2"; the second piece cannot begin a segment.
  EXPECT_EQ(VersionRange::parse("1|||2").error().inner, Kind::Invalid);
  // The two double bars leave an empty piece between them, so the sets are "1", the empty set and
  // "2".
  EXPECT_EQ(VersionRange::parse("1||||2")->comparators.size(), 3u);
  EXPECT_EQ(VersionRange::parse("1|2").error().inner, Kind::Invalid);
}

// Star is the kind of any single partial version written without an operator, so plain "1" and
// "1.2.3-4" have it too, not just wildcards.
TEST(VersionRange, ReadsTheComparatorKinds) {
  struct Row {
    std::string_view text;
    ComparatorKind kind;
  };
  const Row rows[] = {
      {"~1", ComparatorKind::Tilde},
      {"^1", ComparatorKind::Caret},
      {"=1", ComparatorKind::Exact},
      {">1", ComparatorKind::GreaterThan},
      {">=1", ComparatorKind::GreaterThanOrEqual},
      {"<1", ComparatorKind::LessThan},
      {"<=1", ComparatorKind::LessThanOrEqual},
      {"1 - 2", ComparatorKind::Hyphen},
      {"1.2-3", ComparatorKind::Hyphen},
      {"1.2.3-4", ComparatorKind::Star},
      {"1", ComparatorKind::Star},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const VersionRange range = must_parse_range(row.text);
    // Both sizes are asserted fatally because the code below indexes element 0.
    ASSERT_EQ(range.comparators.size(), 1u);
    ASSERT_EQ(range.comparators[0].comparators.size(), 1u);
    const Comparator& c = range.comparators[0].comparators[0];
    EXPECT_EQ(c.kind(), row.kind);
    EXPECT_EQ(c.upper() != nullptr, row.kind == ComparatorKind::Hyphen);
  }
}

// A segment that was not written stays NOT_EXISTS: "1.x" has a wildcard minor but no patch, which
// makes it unequal to "1.x.x". A wildcard patch counts as a third written segment, so
// "1.2.*beta+b" may carry a prerelease and a build.
TEST(VersionRange, ReadsPartialVersionSegments) {
  const VersionRange range = must_parse_range("1.2.3-4 1.x v7 1.2.*beta+b");
  const auto& set = range.comparators.at(0).comparators;
  ASSERT_EQ(set.size(), 4u);
  EXPECT_EQ(set[0].version(),
            (PartialVersion{Segment::number(1), Segment::number(2), Segment::number(3), *Prerelease::parse("4"), {}}));
  EXPECT_EQ(set[1].version(), (PartialVersion{Segment::number(1), Segment::LOWER_X, Segment::NOT_EXISTS, {}, {}}));
  EXPECT_EQ(set[2].version(), (PartialVersion{Segment::number(7), Segment::NOT_EXISTS, Segment::NOT_EXISTS, {}, {}}));
  EXPECT_EQ(set[3].version(), (PartialVersion{Segment::number(1), Segment::number(2), Segment::STAR,
                                              *Prerelease::parse("beta"), *BuildMetadata::parse("b")}));
}

// Text that stops where a prerelease or build identifier is due, after "+" or a later ".", gives
// UnexpectedEnd; a missing version number, as in "1.", gives Invalid. White space may follow an
// operator but not split one, so "> = 1" fails. "1.2.3-0a" fails although "1.2.3+0a" is accepted,
// because the leading-zero rule does not bind build text. The too-big rows are one above the
// segment limit.
TEST(VersionRange, RejectsMalformedTexts) {
  struct Row {
    std::string_view text;
    Kind kind;
  };
  const Row rows[] = {
      {"9223372036854775808", Kind::VersionSegmentTooBig},
      {">=1.9223372036854775808", Kind::VersionSegmentTooBig},
      {"1.2.3+", Kind::UnexpectedEnd},
      {"1.2.3-beta.", Kind::UnexpectedEnd},
      {"1.2.3+b.", Kind::UnexpectedEnd},
      {"<", Kind::Invalid},
      {">=", Kind::Invalid},
      {">= ", Kind::Invalid},
      {"> = 1", Kind::Invalid},
      {"1.", Kind::Invalid},
      {"1.2.", Kind::Invalid},
      {"v", Kind::Invalid},
      {"vv1", Kind::Invalid},
      {"V1", Kind::Invalid},
      {"01.2.3", Kind::Invalid},
      {"1.02", Kind::Invalid},
      {"V1.2.3", Kind::Invalid},
      {"1.2.3.4", Kind::Invalid},
      {"~>1.0", Kind::Invalid},
      {">1.0 - 2.0", Kind::Invalid},
      {"1 - 2 - 3", Kind::Invalid},
      {"1.2.3- 2", Kind::Invalid},
      {"1.2.3-beta..1", Kind::Invalid},
      {"1.2.3-0a", Kind::Invalid},
      {"1.2+b", Kind::Invalid},
      {"1.0 || >", Kind::Invalid},
      {"1.0 || 1.", Kind::Invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto range = VersionRange::parse(row.text);
    // Stops the test at the first text that is wrongly accepted, since error() below may only be
    // read from a failed parse.
    ASSERT_FALSE(range.has_value()) << range->to_string();
    EXPECT_EQ(range.error().inner, row.kind) << range.error().message();
  }
}

// Each text ends in a blank alternative, so the last set is the one to look at. The escaped bytes
// are white space outside ASCII, which has to count as blank too.
TEST(VersionRange, WhiteSpaceOnlyAlternativesAreEmptySets) {
  for (const std::string_view text : {" ", "1.0 || ", " || ", "\xC2\xA0", "1.0 ||\xE3\x80\x80"}) {
    SCOPED_TRACE(text);
    const VersionRange range = must_parse_range(text);
    EXPECT_TRUE(range.comparators.back().comparators.empty());
    expect_round_trip(range);
  }
}

TEST(PartialVersion, ToVersionOnlyWhenFull) {
  struct Row {
    std::string_view text;
    std::optional<std::string_view> version;
  };
  const Row rows[] = {
      {"1.2.3-rc+b", "1.2.3-rc+b"}, {"1.2.3", "1.2.3"},  {"1.2", std::nullopt},
      {"1.2.x", std::nullopt},      {"*", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const VersionRange range = must_parse_range(row.text);
    const auto v = range.comparators.at(0).comparators.at(0).version().to_version();
    // Once both sides agree on having a value, checking v alone is enough to dereference the row's
    // optional as well.
    ASSERT_EQ(v.has_value(), row.version.has_value());
    if (v) {
      EXPECT_EQ(v->to_string(), *row.version);
    }
  }
}

// Pins the complete debug text, covering a one-bound comparator, a Hyphen with both bounds, and
// missing segments. The adjacent literals join into one string, so the spaces at their ends are
// part of the expected text.
TEST(VersionRange, DebugText) {
  EXPECT_EQ(must_parse_range(">=1.x || 1 - 2").debug_string(),
            "VersionRange { comparators: [ComparatorSet([GreaterThanOrEqual(PartialVersion { major: Segment(1), "
            "minor: Segment(LOWER_X), patch: Segment(NOT_EXISTS), pre: Prerelease(), build: BuildMetadata() })]), "
            "ComparatorSet([Hyphen(PartialVersion { major: Segment(1), minor: Segment(NOT_EXISTS), patch: "
            "Segment(NOT_EXISTS), pre: Prerelease(), build: BuildMetadata() }, PartialVersion { major: Segment(2), "
            "minor: Segment(NOT_EXISTS), patch: Segment(NOT_EXISTS), pre: Prerelease(), build: BuildMetadata() "
            "})])] }");
}

// The wider meaning of a bare version must not leak into its text: "1.2.3" prints as "1.2.3", not
// ">=1.2.3". Parse errors come through with the same kind as for a plain range.
TEST(DependencyRange, ReadsAndPrintsLikeItsRange) {
  for (const std::string_view text : {"1.2.3", ">=1.0 <2.0 || 3.x", "", "^1.0.0-rc"}) {
    SCOPED_TRACE(text);
    auto dep = DependencyRange::parse(text);
    ASSERT_TRUE(dep.has_value());
    EXPECT_EQ(dep->range, must_parse_range(text));
    EXPECT_EQ(dep->to_string(), must_parse_range(text).to_string());
    EXPECT_EQ(fmt::format("{}", *dep), dep->to_string());
  }
  EXPECT_EQ(DependencyRange::parse("<").error().inner, Kind::Invalid);
}

// Covers versions whose text could be misread once an operator is put in front or the range is
// read again: a prerelease of a single dash, build text with a leading zero, and the largest
// segment number.
TEST(VersionRange, BuiltFromVersionsReadBack) {
  struct Row {
    std::string_view version;
    std::string_view from_version, same_or_later, specific;
  };
  const Row rows[] = {
      {"1.2.3", "1.2.3", ">=1.2.3", "=1.2.3"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5", ">=1.2.3-rc.1+build.5", "=1.2.3-rc.1+build.5"},
      {"1.2.0+0a1b2c3", "1.2.0+0a1b2c3", ">=1.2.0+0a1b2c3", "=1.2.0+0a1b2c3"},
      {"1.2.3--", "1.2.3--", ">=1.2.3--", "=1.2.3--"},
      {"1.2.3--.x", "1.2.3--.x", ">=1.2.3--.x", "=1.2.3--.x"},
      {"9223372036854775807.0.0", "9223372036854775807.0.0", ">=9223372036854775807.0.0", "=9223372036854775807.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    const Version v = version_of(row.version);
    const VersionRange built[] = {VersionRange::from_version(v), VersionRange::same_or_later(v),
                                  VersionRange::specific(v)};
    EXPECT_EQ(built[0].to_string(), row.from_version);
    EXPECT_EQ(built[1].to_string(), row.same_or_later);
    EXPECT_EQ(built[2].to_string(), row.specific);
    for (const auto& range : built) expect_round_trip(range);
    // The first built range is the bare form, the one that pinning and widening rewrite, so these
    // two lines also check that "=V" and ">=V" derived from it read back.
    expect_round_trip(VersionRange::pin_bare_version(built[0]));
    expect_round_trip(DependencyRange{built[0]}.as_range());
  }
}

// The ceiling of "*" holds the largest 64-bit value in each segment, which is the same raw number
// as the NOT_EXISTS marker. Clamping to 9223372036854775807 keeps the segments numbers, so the
// partial version is full and its text can be parsed again.
TEST(VersionRange, HandBuiltVersionsAboveTheSegmentLimitStayNumbers) {
  const PartialVersion p = PartialVersion::from_version(
      PartialVersion{Segment::STAR, Segment::NOT_EXISTS, Segment::NOT_EXISTS, {}, {}}.ceiling());
  EXPECT_TRUE(p.is_full());
  EXPECT_EQ(p.to_string(), "9223372036854775807.9223372036854775807.9223372036854775807-0");
  expect_round_trip(VersionRange::from_version(*p.to_version()));
}

// The single version given serves as lower and upper bound. As an upper bound, "1.2" reaches up to
// but not including 1.3.0-0, so "1.2 - 1.2" still accepts 1.2.7.
TEST(Comparator, HyphenAlwaysHasBothBounds) {
  const PartialVersion p{Segment::number(1), Segment::number(2), Segment::NOT_EXISTS, {}, {}};
  const Comparator c = Comparator::make(ComparatorKind::Hyphen, p);
  ASSERT_NE(c.upper(), nullptr);
  EXPECT_EQ(c.to_string(), "1.2 - 1.2");
  EXPECT_TRUE(c.matches(version_of("1.2.7")));
}

}  // namespace
}  // namespace brumo_vpm::version
