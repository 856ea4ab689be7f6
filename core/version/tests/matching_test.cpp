/*
 * Checks which versions ranges and dependency ranges accept, and what the functions that derive
 * one range from another produce. The tables hold texts; small helpers parse them, and the loops
 * compare the answers or the printed results with the row. The two large matching tables go
 * through one shared check that asks for all three prerelease modes. The tests share no state, so
 * rows can be added or reordered freely, and a trace message names the row that fails.
 */
#include <gtest/gtest.h>

#include "core/version/range.hpp"

namespace brumo_vpm::version {
namespace {

// A text that does not parse is recorded as a failure without stopping the test, as EXPECT is not
// fatal. The caller then gets a range with no set, which matches nothing, so later checks on the
// same row may fail too.
VersionRange range(std::string_view text) {
  auto r = VersionRange::parse(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : VersionRange{};
}

// Wraps a parsed range directly instead of calling DependencyRange::parse, so these tests depend
// on how the wrapper matches and widens, not on how it reads text.
DependencyRange dependency(std::string_view text) { return DependencyRange{range(text)}; }

Version version(std::string_view text) {
  auto v = Version::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Version{};
}

// One row per (range, version): the expected answer in the modes Never,
// Always and WhenNamed.
struct MatchRow {
  std::string_view range;
  std::string_view version;
  bool never;
  // The answer of the bounds alone, since this mode holds no prerelease back. Where this is true
  // and another column is false, the prerelease gate made the difference.
  bool always;
  bool when_named;
};

void check(const MatchRow& row) {
  SCOPED_TRACE(std::string(row.range) + " ~ " + std::string(row.version));
  const VersionRange r = range(row.range);
  const Version v = version(row.version);
  EXPECT_EQ(r.match_version(v, PrereleaseAcceptance::Never), row.never) << "Never";
  EXPECT_EQ(r.match_version(v, PrereleaseAcceptance::Always), row.always) << "Always";
  EXPECT_EQ(r.match_version(v, PrereleaseAcceptance::WhenNamed), row.when_named) << "WhenNamed";
  EXPECT_EQ(r.matches(v), row.when_named) << "matches";
}

// Shows where each form starts and stops. "~1.2" runs from 1.2.0 to below 1.3.0. A caret keeps the
// leftmost non-zero number: "^0.2.3" takes 0.2.9 but not 0.3.0, and "^0.0.3" takes 0.0.3 but not
// 0.0.4. "~*" stays below 1.0.0, while "^*" has no such limit and takes 7.0.0. ">1.2" skips the
// whole 1.2 line, so 1.2.9 fails and 1.3.0 holds. The very large version has the highest number a
// parsed segment may hold in all three places.
TEST(RangeMatching, Releases) {
  // For releases the mode makes no difference.
  const MatchRow rows[] = {
      {"~1.2", "1.2.0", true, true, true},
      {"~1.2", "1.2.9", true, true, true},
      {"~1.2", "1.3.0", false, false, false},
      {"~1.2", "1.1.9", false, false, false},
      {"~1.2.0", "1.2.5", true, true, true},
      {"~1.2.3", "1.2.2", false, false, false},
      {"~1", "1.0.0", true, true, true},
      {"~1", "1.9.9", true, true, true},
      {"~1", "2.0.0", false, false, false},
      {"~1.x", "1.7.0", true, true, true},
      {"~*", "0.5.0", true, true, true},
      {"~*", "1.0.0", false, false, false},
      {"^1.2.3", "1.2.3", true, true, true},
      {"^1.2.3", "1.9.0", true, true, true},
      {"^1.2.3", "1.2.2", false, false, false},
      {"^1.2.3", "2.0.0", false, false, false},
      {"^0.2.3", "0.2.9", true, true, true},
      {"^0.2.3", "0.3.0", false, false, false},
      {"^0.0.3", "0.0.3", true, true, true},
      {"^0.0.3", "0.0.4", false, false, false},
      {"^0.0", "0.0.7", true, true, true},
      {"^0.0", "0.1.0", false, false, false},
      {"^0", "0.9.9", true, true, true},
      {"^0", "1.0.0", false, false, false},
      {"^*", "0.0.0", true, true, true},
      {"^*", "7.0.0", true, true, true},
      {"1", "1.0.0", true, true, true},
      {"1", "1.99.99", true, true, true},
      {"1", "2.0.0", false, false, false},
      {"1.x", "1.5.0", true, true, true},
      {"1.X", "0.9.0", false, false, false},
      {"1.*", "1.0.0", true, true, true},
      {"*", "0.0.0", true, true, true},
      {"*", "9223372036854775807.9223372036854775807.9223372036854775807", true, true, true},
      {"x", "3.1.4", true, true, true},
      {"=1.2", "1.2.0", true, true, true},
      {"=1.2", "1.2.99", true, true, true},
      {"=1.2", "1.3.0", false, false, false},
      {"=1.2.3", "1.2.3", true, true, true},
      {"1.2.3", "1.2.3", true, true, true},
      {"1.2.3", "1.2.4", false, false, false},
      {"1.2 - 2", "1.2.0", true, true, true},
      {"1.2 - 2", "2.9.9", true, true, true},
      {"1.2 - 2", "3.0.0", false, false, false},
      {"1.2 - 2", "1.1.9", false, false, false},
      {"1.2.3 - 2.3.4", "2.3.4", true, true, true},
      {"1.2.3 - 2.3.4", "2.3.5", false, false, false},
      {"<1.2", "1.1.9", true, true, true},
      {"<1.2", "1.2.0", false, false, false},
      {"<1.2.0", "1.1.99", true, true, true},
      {"<1.2.0", "1.2.0", false, false, false},
      {">1.2", "1.2.9", false, false, false},
      {">1.2", "1.3.0", true, true, true},
      {">1.2.3", "1.2.4", true, true, true},
      {">1.2.3", "1.2.3", false, false, false},
      {">=1.2.3", "1.2.3", true, true, true},
      {">=1.2", "1.2.0", true, true, true},
      {">=1.2", "1.1.9", false, false, false},
      {"<=1.2", "1.2.9", true, true, true},
      {"<=1.2", "1.3.0", false, false, false},
      {"<=1.2.3", "1.2.3", true, true, true},
      {">=1.0 <2.0", "1.5.0", true, true, true},
      {">=1.0 <2.0", "2.0.0", false, false, false},
      {"<1.0 || >=2.0", "0.5.0", true, true, true},
      {"<1.0 || >=2.0", "1.5.0", false, false, false},
      {"1.0 || 2.0", "2.0.3", true, true, true},
      {"1.0 3.0 || 1.0 4.0", "1.0.0", false, false, false},
  };
  for (const auto& row : rows) check(row);
}

// A prerelease must pass the bounds and then the gate, comparator by comparator. ">=1.0.0-beta
// <2.0.0" refuses 1.5.0-alpha under WhenNamed because its second comparator names no prerelease;
// writing "<2.0.0-0" admits it. Naming one in a set does not help another set: "^1.2.3-rc || 2.x"
// still refuses 2.0.0-rc.1. For a Hyphen, one bound that names a prerelease is enough.
TEST(RangeMatching, Prereleases) {
  // Partial versions treat prereleases at their edges differently from full ones. "<1.2" stops
  // below 1.2.0-0 and so refuses 1.2.0-beta even under Always, while "<1.2.0" admits it there. "1"
  // includes 1.0.0-0 but ends before 2.0.0-0, whereas "~1.2" starts at 1.2.0 and leaves out
  // 1.2.0-beta.
  const MatchRow rows[] = {
      {"", "1.0.0-beta", true, true, true},
      {"", "1.0.0", true, true, true},
      {"=1.2.3-beta", "1.2.3-beta", false, true, true},
      {"=1.2.3-beta", "1.2.3-beta+other", false, true, true},
      {"=1.2.3-beta", "1.2.3-alpha", false, false, false},
      {"^1.0.0", "1.5.0-beta", false, true, false},
      {"^*", "1.0.0-beta", false, true, false},
      {"*", "1.0.0-beta", false, true, false},
      {"~1.2", "1.2.0-beta", false, false, false},
      {"~1.2", "1.2.1-beta", false, true, false},
      {">=1.0.0-beta <2.0.0-0", "1.5.0-alpha", false, true, true},
      {">=1.0.0-beta <2.0.0", "1.5.0-alpha", false, true, false},
      {">=1.0.0-beta", "1.0.0-alpha", false, false, false},
      {"<1.2", "1.2.0-beta", false, false, false},
      {"<1.2.0", "1.2.0-beta", false, true, false},
      {"1", "1.0.0-0", false, true, false},
      {"1", "2.0.0-0", false, false, false},
      {"1.2.3-rc", "1.2.3-rc", false, true, true},
      {"1.0.0 - 2.0.0-rc", "2.0.0-beta", false, true, true},
      {"1.0.0 - 2.0.0-rc", "2.0.0-rc.1", false, false, false},
      {"1.2.x-rc", "1.2.5-rc", false, true, true},
      {"1.2.x-rc", "1.2.0-beta", false, false, false},
      {"^1.2.3-rc || 2.x", "1.2.3-rc.1", false, true, true},
      {"^1.2.3-rc || 2.x", "2.0.0-rc.1", false, true, false},
  };
  for (const auto& row : rows) check(row);
}

// One set combined with no sets gives no sets, and a range without alternatives holds for nothing.
// It prints as "", the same text as the range of one empty set, which holds for everything, so the
// two cannot be told apart by their printed form.
TEST(RangeMatching, NoSetMatchesNothing) {
  const VersionRange none = VersionRange::intersect(range("1.0"), VersionRange{});
  EXPECT_TRUE(none.comparators.empty());
  EXPECT_FALSE(none.match_version(version("1.0.0"), PrereleaseAcceptance::Always));
  EXPECT_EQ(none.to_string(), "");
}

// Only a lone bare full version is widened, and it has no upper end: "1.2.3" takes 2.0.0-beta and
// 99.0.0. It refuses 1.2.3-rc because a prerelease sorts before its release. "1.2.3 || 2.0.0" has
// two sets and "=1.2.3" has an operator, so both stay exact and refuse 1.2.4.
TEST(DependencyRange, BareVersionMeansThisOrLater) {
  struct Row {
    std::string_view range;
    std::string_view version;
    bool matches;
  };
  const Row rows[] = {
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "1.2.3+b", true},
      {"1.2.3", "1.2.2", false},
      {"1.2.3", "1.2.3-rc", false},
      {"1.2.3", "2.0.0-beta", true},
      {"1.2.3", "99.0.0", true},
      {"1.2.3-beta", "1.2.3-alpha", false},
      {"1.2.3-beta", "1.2.3-beta.1", true},
      // Not a single bare full version: the range, every prerelease admitted.
      {"1.2", "1.2.5-beta", true},
      {"1.2", "1.3.0", false},
      {"^1.2.3", "1.5.0-beta", true},
      {"^1.2.3", "2.0.0", false},
      {"1.2.3 || 2.0.0", "1.2.4", false},
      {"=1.2.3", "1.2.4", false},
      {"", "0.0.1-a", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.range) + " ~ " + std::string(row.version));
    EXPECT_EQ(dependency(row.range).matches(version(row.version)), row.matches);
  }
}

// Pinning and widening apply under the same condition, so a row changes in both result columns or
// in neither. "1.2.3 1.2.3" is left alone although it repeats one version, as it holds two
// comparators. Build text survives the change; a leading "v" is lost when the range is printed.
TEST(RangeBuilders, PinAndWidenOnlySingleBareFullVersions) {
  struct Row {
    std::string_view range;
    std::string_view pinned;
    std::string_view as_range;
  };
  const Row rows[] = {
      {"1.2.3", "=1.2.3", ">=1.2.3"},
      {"v1.2.3-rc.1+b", "=1.2.3-rc.1+b", ">=1.2.3-rc.1+b"},
      {"1.2.3+0a", "=1.2.3+0a", ">=1.2.3+0a"},
      {"1.2", "1.2", "1.2"},
      {"1.2.x", "1.2.x", "1.2.x"},
      {"^1.2.3", "^1.2.3", "^1.2.3"},
      {"=1.2.3", "=1.2.3", "=1.2.3"},
      {"1.2.3 1.2.3", "1.2.3 1.2.3", "1.2.3 1.2.3"},
      {"1.2.3 || 1.2.4", "1.2.3 || 1.2.4", "1.2.3 || 1.2.4"},
      {"", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.range);
    EXPECT_EQ(VersionRange::pin_bare_version(range(row.range)).to_string(), row.pinned);
    EXPECT_EQ(dependency(row.range).as_range().to_string(), row.as_range);
  }
}

// Unlike a DependencyRange, a requested "1.5.0" refuses 2.0.0. Build text is ignored, but the
// prerelease counts, so "1.5.0-rc.1" does not accept 1.5.0. "1.5" lacks a third number and is
// matched as an ordinary range, which takes 1.5.7.
TEST(RangeBuilders, MatchRequestedTakesABareVersionExactly) {
  struct Row {
    std::string_view range;
    std::string_view version;
    bool matches;
  };
  const Row rows[] = {
      {"1.5.0", "1.5.0", true},       {"1.5.0", "1.5.0+other", true}, {"1.5.0", "1.2.0", false},
      {"1.5.0", "2.0.0", false},      {"1.5.0-rc.1", "1.5.0", false}, {"1.5.0-rc.1", "1.5.0-rc.1", true},
      {"^1.2.0", "1.9.0-beta", true}, {"^1.2.0", "2.0.0", false},     {">=1.0.0", "3.0.0-alpha", true},
      {"1.5", "1.5.7", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.range) + " / " + std::string(row.version));
    EXPECT_EQ(range(row.range).match_requested(version(row.version)), row.matches);
  }
  // The build text is kept in the extracted version even though matching ignores it. "1.2" is not
  // full and "=1.2.3" is not bare, so neither yields a version.
  EXPECT_EQ(range("1.2.3+b").as_single_version()->build.as_str(), "b");
  EXPECT_FALSE(range("1.2").as_single_version());
  EXPECT_FALSE(range("=1.2.3").as_single_version());
}

TEST(RangeBuilders, FromVersionIgnoresTheBuildWhenMatching) {
  const VersionRange r = VersionRange::from_version(version("1.2.3+build.5"));
  EXPECT_EQ(r.to_string(), "1.2.3+build.5");
  EXPECT_TRUE(r.matches(version("1.2.3+other")));
  EXPECT_FALSE(r.matches(version("1.2.4")));

  // The default mode admits 1.0.0-rc.1 here because the comparator built from that version names
  // its prerelease.
  const VersionRange pre = VersionRange::specific(version("1.0.0-rc.1"));
  EXPECT_TRUE(pre.matches(version("1.0.0-rc.1")));
  EXPECT_TRUE(pre.contains_prerelease());
  EXPECT_TRUE(VersionRange::same_or_later(version("1.0.0")).matches(version("5.0.0")));
}

// The result is a cross product: two sets with two sets give four, and the order of the first
// range leads. "" is neutral on either side because its one empty set adds no comparators.
// Duplicates are kept, so ">=1 >=1" with ">=1" prints three comparators.
TEST(RangeBuilders, Intersect) {
  struct Row {
    std::string_view first;
    std::string_view second;
    std::string_view result;
  };
  const Row rows[] = {
      {">=1.0", "<2.0 || >3.0", ">=1.0 <2.0 || >=1.0 >3.0"},
      {"1.0 || 2.0", "3.0 || 4.0", "1.0 3.0 || 1.0 4.0 || 2.0 3.0 || 2.0 4.0"},
      {"", "^1.2 || 3", "^1.2 || 3"},
      {"^1.2 || 3", "", "^1.2 || 3"},
      {">=1 >=1", ">=1", ">=1 >=1 >=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " & " + std::string(row.second));
    const VersionRange result = VersionRange::intersect(range(row.first), range(row.second));
    EXPECT_EQ(result.to_string(), row.result);
  }
  // Each of the four sets asks for two different minor lines at once, such as 1.0.x and 3.0.x, so
  // 1.0.0 fails them all even with prereleases admitted.
  EXPECT_FALSE(VersionRange::intersect(range("1.0 || 2.0"), range("3.0 || 4.0"))
                   .match_version(version("1.0.0"), PrereleaseAcceptance::Always));
}

// One prerelease anywhere is enough: in either bound of a Hyphen or in any alternative. Build text
// does not count as one.
TEST(RangeBuilders, ContainsPrerelease) {
  struct Row {
    std::string_view range;
    bool contains;
  };
  const Row rows[] = {
      {"1.0.0 - 2.0.0-rc", true}, {"1.0.0-rc - 2.0.0", true}, {"^1.0.0 || 2.x", false},
      {">=1 || <2.0.0-0", true},  {"1.2.3+build", false},     {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.range);
    EXPECT_EQ(range(row.range).contains_prerelease(), row.contains);
  }
}

// The ceiling raises the last number before the first missing or wildcard segment and appends
// "-0": "1.2" gives 1.3.0-0. As an exclusive bound, that also keeps out the prereleases of 1.3.0.
// A named prerelease stays in floor and low but is dropped from the ceiling. "*" has no number to
// raise, so its ceiling uses the largest 64-bit value in all three places.
TEST(PartialVersion, Bounds) {
  struct Row {
    std::string_view partial;
    std::string_view floor, low, ceiling;
  };
  const Row rows[] = {
      {"1.2", "1.2.0", "1.2.0-0", "1.3.0-0"},
      {"1", "1.0.0", "1.0.0-0", "2.0.0-0"},
      {"1.x.x", "1.0.0", "1.0.0-0", "2.0.0-0"},
      {"1.2.x-rc", "1.2.0-rc", "1.2.0-rc", "1.3.0-0"},
      {"*", "0.0.0", "0.0.0-0", "18446744073709551615.18446744073709551615.18446744073709551615-0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.partial);
    // Kept in a local because p refers into it; taking p from a temporary range would leave it
    // dangling.
    const VersionRange r = range(row.partial);
    const PartialVersion& p = r.comparators.at(0).comparators.at(0).version();
    EXPECT_EQ(p.floor().to_string(), row.floor);
    EXPECT_EQ(p.low().to_string(), row.low);
    EXPECT_EQ(p.ceiling().to_string(), row.ceiling);
  }
}

}  // namespace
}  // namespace brumo_vpm::version
