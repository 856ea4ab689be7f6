/*
 * Checks Unity editor version texts through parsing, printing, ordering, equality and hashing.
 * Most tests walk a table and tag each row with SCOPED_TRACE, so a failure names the text that
 * caused it. The parse tests look at the returned optional directly, while the ordering and
 * equality tests go through must_parse_unity, which reports a bad text and lets the test run on.
 * The tests share no state, so their order does not matter.
 */
#include "core/version/unity_version.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brumo_vpm::version {
namespace {

using RT = ReleaseType;

// EXPECT_TRUE is not fatal, so a text that fails to parse is reported and then replaced by a
// default value, which prints as 0.0.0f0. Later checks in the same test may then fail as well.
UnityVersion must_parse_unity(std::string_view text) {
  auto v = UnityVersion::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(UnityVersion{});
}

TEST(UnityVersion, Parses) {
  struct Row {
    std::string_view text;
    UnityVersion expected;
    std::string_view printed;
  };
  // The printed column is the normalised form: plus signs, leading zeros and a suffix after "-"
  // are gone, so 2022.03.022f01 prints as 2022.3.22f1. The row with 65535 and 255 holds the
  // largest value of each numeric field.
  const Row rows[] = {
      {"2022.3.22f1", {2022, 3, 22, RT::Normal, 1, std::nullopt}, "2022.3.22f1"},
      {"2022.3.22f1c1", {2022, 3, 22, RT::Normal, 1, 1}, "2022.3.22f1c1"},
      {"2019.4.31c1", {2019, 4, 31, RT::China, 1, std::nullopt}, "2019.4.31c1"},
      {"2022.3.22c1c2", {2022, 3, 22, RT::China, 1, 2}, "2022.3.22c1c2"},
      {"2022.3.22f1-xyz", {2022, 3, 22, RT::Normal, 1, std::nullopt}, "2022.3.22f1"},
      {"2022.3.22f1c1-xyz", {2022, 3, 22, RT::Normal, 1, 1}, "2022.3.22f1c1"},
      {"+2022.3.22f1", {2022, 3, 22, RT::Normal, 1, std::nullopt}, "2022.3.22f1"},
      {"2022.03.022f01", {2022, 3, 22, RT::Normal, 1, std::nullopt}, "2022.3.22f1"},
      {"2022.+3.+22f+1c+1", {2022, 3, 22, RT::Normal, 1, 1}, "2022.3.22f1c1"},
      {"6000.0.0a1", {6000, 0, 0, RT::Alpha, 1, std::nullopt}, "6000.0.0a1"},
      {"2023.1.0b15", {2023, 1, 0, RT::Beta, 15, std::nullopt}, "2023.1.0b15"},
      {"2018.4.36p2", {2018, 4, 36, RT::Patch, 2, std::nullopt}, "2018.4.36p2"},
      {"5.6.0x1", {5, 6, 0, RT::Experimental, 1, std::nullopt}, "5.6.0x1"},
      {"65535.255.255x255c255", {65535, 255, 255, RT::Experimental, 255, 255}, "65535.255.255x255c255"},
      {"0.0.0a0", {0, 0, 0, RT::Alpha, 0, std::nullopt}, "0.0.0a0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = UnityVersion::parse(row.text);
    // Must be fatal, because the lines below dereference v.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, row.expected);
    // Compared on its own because == folds "c" into "f": a 2022.3.22c1c2 read with the wrong one
    // of these two letters would still pass the check above.
    EXPECT_EQ(v->release_type, row.expected.release_type);
    EXPECT_EQ(v->to_string(), row.printed);
    EXPECT_EQ(fmt::format("{}", *v), row.printed);
    // Round trip: the printed form must parse back to an equal value, even where it differs from
    // the input text.
    EXPECT_EQ(UnityVersion::parse(row.printed), v);
  }
}

TEST(UnityVersion, RejectsMalformedTexts) {
  // Covers each stage of the parser. 2022.3.2.2f1 fails because the build text becomes "2.2",
  // 2022.3.22f1c0 because a China increment may not be 0, and ++2022.3.22f1 because just one plus
  // sign is dropped. 65536 and the 256 rows are one past the field limits.
  const std::string_view rows[] = {
      "",
      "2022",
      "2022.3",
      "2022.3.22",
      "2022.3.22F1",
      "2022.3.f1",
      "2022.3.22f",
      "2022.3.22f1c",
      "2022.3.22f1c0",
      "2022.3.22f1c1c2",
      "2022.3.22f1\n",
      " 2022.3.22f1",
      "2022 .3.22f1",
      "65536.1.1f1",
      "2022.256.1f1",
      "2022.3.256f1",
      "2022.3.22f256",
      "2022.3.22f1c256",
      "-2022.3.22f1",
      "+.3.22f1",
      "-.3.22f1",
      "++2022.3.22f1",
      "2022.3.2.2f1",
      "2022.3.22f1.5",
      ".3.22f1",
      "2022..22f1",
  };
  for (const auto text : rows) {
    SCOPED_TRACE(text);
    const auto v = UnityVersion::parse(text);
    // The streamed message is evaluated only when the check fails, that is when v holds a value,
    // so the dereference never meets an empty optional.
    EXPECT_FALSE(v.has_value()) << v->to_string();
  }
}

// Sorted ascending; rows inside one group compare equivalent.
TEST(UnityVersion, OrderIsTheSortedTable) {
  // Neighbouring groups show which field decides first: 2022.3.21f9 is below 2022.3.22a1 because
  // build outranks both release letter and increment. A new row must go in at its sorted place.
  const std::vector<std::vector<std::string_view>> groups = {
      {"5.6.7f1"},     {"2019.4.40f1"},
      {"2022.2.99f1"}, {"2022.3.21f9"},
      {"2022.3.22a1"}, {"2022.3.22a2"},
      {"2022.3.22b1"}, {"2022.3.22f1", "2022.3.22c1", "2022.3.22f1c5", "2022.3.22c1c2"},
      {"2022.3.22f2"}, {"2022.3.22p1"},
      {"2022.3.22x1"}, {"2022.3.23a1"},
      {"6000.0.0b1"},
  };
  // Collects every version of the groups already visited, so each new version is compared with all
  // lower ones and not just with its neighbour.
  std::vector<UnityVersion> previous;
  for (const auto& group : groups) {
    std::vector<UnityVersion> current;
    for (const auto text : group) current.push_back(must_parse_unity(text));
    for (const auto& a : current) {
      for (const auto& b : current) {
        SCOPED_TRACE(a.to_string() + " vs " + b.to_string());
        EXPECT_TRUE((a <=> b) == 0);
      }
      for (const auto& lower : previous) {
        SCOPED_TRACE(lower.to_string() + " < " + a.to_string());
        EXPECT_TRUE(lower < a);
        EXPECT_TRUE(a > lower);
      }
    }
    previous.insert(previous.end(), current.begin(), current.end());
  }
  // Starts from the reverse order, so the sort has real work to do. The result is checked with
  // is_sorted and not against the table, because equivalent versions keep their reversed order in
  // a stable sort.
  std::vector<UnityVersion> shuffled(previous.rbegin(), previous.rend());
  std::stable_sort(shuffled.begin(), shuffled.end());
  EXPECT_TRUE(std::is_sorted(shuffled.begin(), shuffled.end()));
}

TEST(UnityVersion, EqualityCountsFAndCAsOneLetter) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  // Equality is stricter than the order here: 2022.3.22f1 and 2022.3.22f1c1 compare equivalent
  // under <=>, yet must not be equal.
  const Row rows[] = {
      {"2022.3.22f1", "2022.3.22c1", true},    {"2022.3.22f1c1", "2022.3.22c1c1", true},
      {"2022.3.22f1", "2022.3.22f1c1", false},  // the China increment still counts
      {"2022.3.22f1", "2022.3.22p1", false},   {"2022.3.22a1", "2022.3.22b1", false},
      {"2022.3.22f1", "2022.3.22f2", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + std::string(row.b));
    const UnityVersion a = must_parse_unity(row.a);
    const UnityVersion b = must_parse_unity(row.b);
    EXPECT_EQ(a == b, row.equal);
    // Hashes are compared for equal pairs only, since unequal values are allowed to collide.
    if (row.equal) {
      EXPECT_EQ(std::hash<UnityVersion>{}(a), std::hash<UnityVersion>{}(b));
    }
  }
  // Four entries leave two: both f1 texts and c1 are one value, and f1c1 stays apart through its
  // China increment.
  const std::unordered_set<UnityVersion> set = {must_parse_unity("2022.3.22f1"), must_parse_unity("2022.3.22c1"),
                                                must_parse_unity("2022.3.22f1c1"), must_parse_unity("2022.3.22f1")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ReleaseType, Letters) {
  const std::pair<RT, char> rows[] = {{RT::Alpha, 'a'}, {RT::Beta, 'b'},  {RT::Normal, 'f'},
                                      {RT::China, 'c'}, {RT::Patch, 'p'}, {RT::Experimental, 'x'}};
  // Checks both directions, so the two mapping functions must stay inverse to each other.
  for (const auto& [type, letter] : rows) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(release_letter(type), letter);
    EXPECT_EQ(release_type_from_letter(letter), type);
  }
  EXPECT_EQ(release_type_from_letter('F'), std::nullopt);
}

TEST(PartialUnityVersion, Parses) {
  struct Row {
    std::string_view text;
    std::optional<PartialUnityVersion> expected;
  };
  // A nullopt row means the text must be rejected. In 2022.3.1 everything after the first dot is
  // taken as the minor, and "3.1" is not a number.
  const Row rows[] = {
      {"2022", PartialUnityVersion{2022, 0}},
      {"2022.0", PartialUnityVersion{2022, 0}},
      {"2022.3", PartialUnityVersion{2022, 3}},
      {"+2022.+3", PartialUnityVersion{2022, 3}},
      {"65535.255", PartialUnityVersion{65535, 255}},
      {"2022.3.1", std::nullopt},
      {"2022.", std::nullopt},
      {".3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"65536", std::nullopt},
      {"2022.256", std::nullopt},
      {" 2022", std::nullopt},
      {"2022f", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Comparing whole optionals covers accepted and rejected rows with one check.
    EXPECT_EQ(PartialUnityVersion::parse(row.text), row.expected);
  }
  EXPECT_EQ(PartialUnityVersion::parse("2022"), PartialUnityVersion::parse("2022.0"));
  const PartialUnityVersion v{2022, 3};
  EXPECT_EQ(v.debug_string(), "PartialUnityVersion(2022, 3)");
  EXPECT_EQ(PartialUnityVersion::parse(v.to_string()), v);
}

}  // namespace
}  // namespace brumo_vpm::version
