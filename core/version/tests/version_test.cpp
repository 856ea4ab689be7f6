/*
 * Checks semantic versions from text to value and back, along with the error kinds, the total
 * table order, equality and hashing. Version::parse is tested in both forms: the whole-text form
 * must use up its input, while the cursor form leaves what it cannot use in a ParsingBuf. Table
 * rows carry the expected parts or error kind, and SCOPED_TRACE names the row in a failure. Tests
 * that only need a valid value get it from must_parse, and none of them depends on another.
 */
#include "core/version/version.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brumo_vpm::version {
namespace {

using Kind = ParseVersionError::Kind;

// Reports a text that fails to parse without stopping the test, and hands back a default 0.0.0 so
// that the caller can go on.
Version must_parse(std::string_view text) {
  auto v = Version::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Version{};
}

TEST(ParseVersionError, MessagesAndDebugText) {
  struct Row {
    Kind kind;
    std::string_view message;
    std::string_view debug;
  };
  const Row rows[] = {
      {Kind::VersionSegmentTooBig, "version segment too big", "ParseVersionError { inner: VersionSegmentTooBig }"},
      {Kind::UnexpectedEnd, "unexpected end of version segment", "ParseVersionError { inner: UnexpectedEnd }"},
      {Kind::Invalid, "invalid version or version range", "ParseVersionError { inner: Invalid }"},
  };
  // The formatter has to print the same text as message(), while debug_string() names the kind.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const ParseVersionError error{row.kind};
    EXPECT_EQ(error.message(), row.message);
    EXPECT_EQ(fmt::format("{}", error), row.message);
    EXPECT_EQ(error.debug_string(), row.debug);
  }
}

TEST(Version, ParsesAndPrintsItself) {
  struct Row {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre, build;
  };
  // Leading zeros are refused in the three numbers but allowed in identifiers such as 00, 007.x
  // and +001. The second hyphen of 1.0.0-- already belongs to the prerelease, which is then "-".
  // The last two rows put the largest allowed segment in each of the three positions.
  const Row rows[] = {
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"1.0.0-0", 1, 0, 0, "0", ""},
      {"1.0.0-00", 1, 0, 0, "00", ""},
      {"1.0.0-007.x", 1, 0, 0, "007.x", ""},
      {"1.0.0+0a", 1, 0, 0, "", "0a"},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"1.0.0-alpha+001.x-y", 1, 0, 0, "alpha", "001.x-y"},
      {"1.0.0+b-1", 1, 0, 0, "", "b-1"},
      {"1.0.0--", 1, 0, 0, "-", ""},
      {"1.0.0--.x-", 1, 0, 0, "-.x-", ""},
      {"1.0.0-RC.1+Build.7", 1, 0, 0, "RC.1", "Build.7"},
      {"9223372036854775807.0.0", 9223372036854775807ULL, 0, 0, "", ""},
      {"0.9223372036854775807.9223372036854775807", 0, 9223372036854775807ULL, 9223372036854775807ULL, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto v = Version::parse(row.text);
    // Fatal, because v is dereferenced below. The error text is built only when the check fails,
    // which is when an error exists.
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(v->major, row.major);
    EXPECT_EQ(v->minor, row.minor);
    EXPECT_EQ(v->patch, row.patch);
    EXPECT_EQ(v->pre.as_str(), row.pre);
    // Build text needs its own check, as == on versions ignores it.
    EXPECT_EQ(v->build.as_str(), row.build);
    // Printing must give back the input character for character, including case and leading zeros
    // inside identifiers.
    EXPECT_EQ(v->to_string(), row.text);
    EXPECT_EQ(fmt::format("{}", *v), row.text);
  }
}

TEST(Version, RejectsMalformedTexts) {
  struct Row {
    std::string_view text;
    Kind kind;
  };
  const Row rows[] = {
      {"", Kind::Invalid},
      {"1", Kind::Invalid},
      {"1.2", Kind::Invalid},
      {"1.2.", Kind::Invalid},
      {"01.0.0", Kind::Invalid},
      {"1.00.0", Kind::Invalid},
      {"1.0.01", Kind::Invalid},
      {"v1.0.0", Kind::Invalid},
      {"=1.0.0", Kind::Invalid},
      {"+1.0.0", Kind::Invalid},
      {" 1.0.0", Kind::Invalid},
      {"1.0.0 ", Kind::Invalid},
      {"1.0.0.0", Kind::Invalid},
      {"1..0", Kind::Invalid},
      {"9223372036854775808.0.0", Kind::VersionSegmentTooBig},
      {"1.18446744073709551616.0", Kind::VersionSegmentTooBig},
      {"1.0.99999999999999999999999999", Kind::VersionSegmentTooBig},
      {"1.0.0-", Kind::UnexpectedEnd},
      {"1.0.0+", Kind::UnexpectedEnd},
      {"1.0.0-alpha.", Kind::UnexpectedEnd},
      {"1.0.0+build.", Kind::UnexpectedEnd},
      {"1.0.0-alpha..1", Kind::Invalid},
      {"1.0.0-.a", Kind::Invalid},
      {"1.0.0-+b", Kind::Invalid},
      {"1.0.0-0a", Kind::Invalid},
      {"1.0.0-0-1", Kind::Invalid},
      {"1.0.0-a_b", Kind::Invalid},
      {"1.0.0+a+b", Kind::Invalid},
      {"1.0.0-\xC3\xA9", Kind::Invalid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto v = Version::parse(row.text);
    // Fatal, because error() below may be called only on a failed result.
    ASSERT_FALSE(v.has_value()) << v->to_string();
    EXPECT_EQ(v.error().inner, row.kind) << v.error().message();
  }
}

TEST(Version, CursorParseLeavesTheRest) {
  struct Row {
    std::string_view text;
    std::string_view version;
    std::string_view rest;
  };
  // Some of these texts are malformed as a whole, such as 1.0.0+a+b, but the cursor form stops at
  // the first character that cannot belong and succeeds with 1.0.0+a. The caller decides what to
  // do with the rest.
  const Row rows[] = {
      {"1.0.0+a+b", "1.0.0+a", "+b"}, {"1.0.0-a_b", "1.0.0-a", "_b"},         {"1.2.3 - 2", "1.2.3", " - 2"},
      {"1.2.3.4", "1.2.3", ".4"},     {"1.2.3-rc.1 ||", "1.2.3-rc.1", " ||"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ParsingBuf buf(row.text);
    auto v = Version::parse(buf);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->to_string(), row.version);
    EXPECT_EQ(buf.rest(), row.rest);
  }
}

TEST(Version, ReadNumberStopsAtFirstRejectedCharacter) {
  // A lone zero is a complete number, so reading stops right behind it and x stays in the buffer.
  ParsingBuf zero("0x");
  EXPECT_EQ(read_number(zero), 0u);
  EXPECT_EQ(zero.rest(), "x");

  // A failure on the first character consumes nothing, so the caller still sees the sign.
  ParsingBuf sign("-1");
  EXPECT_EQ(read_number(sign).error().inner, Kind::Invalid);
  EXPECT_EQ(sign.rest(), "-1");
}

// Sorted ascending; rows inside one group are equal.
TEST(Version, OrderIsTheSortedTable) {
  // Among prereleases the table puts numeric identifiers below alphabetic ones (10 before ALPHA),
  // upper case before lower case, and a shorter list before its extension (alpha before alpha.1).
  // beta.2 comes before beta.11, so numbers are not compared as text. Build metadata never
  // separates two rows.
  const std::vector<std::vector<std::string_view>> groups = {
      {"0.0.0-0"},
      {"0.0.0"},
      {"0.0.1"},
      {"0.1.0"},
      {"1.0.0-9"},
      {"1.0.0-01"},
      {"1.0.0-10"},
      {"1.0.0-ALPHA"},
      {"1.0.0-alpha", "1.0.0-alpha+build"},
      {"1.0.0-alpha.1"},
      {"1.0.0-alpha.beta"},
      {"1.0.0-beta"},
      {"1.0.0-beta.2"},
      {"1.0.0-beta.11"},
      {"1.0.0-rc.1"},
      {"1.0.0", "1.0.0+a", "1.0.0+b"},
      {"1.0.1"},
      {"1.2.0"},
      {"1.10.0"},
      {"2.0.0"},
      {"9223372036854775807.0.0"},
  };
  std::vector<Version> previous;
  for (const auto& group : groups) {
    std::vector<Version> current;
    for (const auto text : group) current.push_back(must_parse(text));
    for (const auto& a : current) {
      for (const auto& b : current) {
        SCOPED_TRACE(a.to_string() + " vs " + b.to_string());
        // Equality, equivalence and hash are checked together: members of a group must agree in
        // all three, or hashed and sorted containers would treat them differently.
        EXPECT_TRUE(a == b);
        EXPECT_TRUE((a <=> b) == 0);
        EXPECT_EQ(std::hash<Version>{}(a), std::hash<Version>{}(b));
      }
      for (const auto& lower : previous) {
        SCOPED_TRACE(lower.to_string() + " < " + a.to_string());
        EXPECT_TRUE(lower < a);
        EXPECT_TRUE(a > lower);
        // Version defines == separately from <=>, so the order checks above do not prove that the
        // two are unequal.
        EXPECT_FALSE(lower == a);
      }
    }
    previous.insert(previous.end(), current.begin(), current.end());
  }
}

// Equal versions may print differently, so equality must not be taken to mean the same text.
TEST(Version, BuildIsKeptButIgnoredForEquality) {
  const Version a = must_parse("1.0.0+a");
  const Version b = must_parse("1.0.0+b");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.to_string(), "1.0.0+a");
  EXPECT_EQ(b.to_string(), "1.0.0+b");
  // The set keeps one element for the two versions, so one of the build texts is lost.
  const std::unordered_set<Version> set = {a, b};
  EXPECT_EQ(set.size(), 1u);
}

TEST(Version, DebugText) {
  EXPECT_EQ(must_parse("1.2.3-rc+b").debug_string(),
            "Version { major: 1, minor: 2, patch: 3, pre: Prerelease(rc), build: BuildMetadata(b) }");
}

// The same text can be valid for one identifier type and not for the other: 0a is refused as a
// prerelease because of its leading zero, but accepted as build metadata. In a+b the plus sign
// cannot be part of the identifier.
TEST(Identifiers, WholeTextParsers) {
  EXPECT_EQ(Prerelease::parse("alpha.1")->as_str(), "alpha.1");
  EXPECT_EQ(Prerelease::parse("0a").error().inner, Kind::Invalid);
  EXPECT_EQ(BuildMetadata::parse("0a")->as_str(), "0a");
  EXPECT_EQ(BuildMetadata::parse("a+b").error().inner, Kind::Invalid);
  EXPECT_EQ(BuildMetadata::parse("").error().inner, Kind::UnexpectedEnd);
}

}  // namespace
}  // namespace brumo_vpm::version
