/*
 * Exercises a string-keyed map that keeps insertion order, and the header reading, writing and
 * merging that use it. keys_of turns iteration order into a vector, so order is asserted apart
 * from the values found by key. The map tests go from replacing and erasing to copies and moves,
 * then across the size where lookup changes method; the header tests feed JSON text through the
 * reader and merge two header maps.
 */
#include "core/records/ordered_map.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/headers.hpp"

namespace brumo_vpm::records {
namespace {

template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.emplace_back(k);
  return keys;
}

TEST(OrderedMap, ReplacesInPlaceAppendsAndRemovesKeepingOrder) {
  OrderedMap<int> map;
  EXPECT_TRUE(map.insert_or_assign("b", 1));
  EXPECT_TRUE(map.insert_or_assign("a", 2));
  EXPECT_FALSE(map.insert_or_assign("b", 3));
  // Case counts: B is a new entry beside b, so the insert returns true.
  EXPECT_TRUE(map.insert_or_assign("B", 4));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"b", "a", "B"}));
  EXPECT_EQ(*map.find("b"), 3);
  EXPECT_TRUE(map.erase("b"));
  EXPECT_FALSE(map.erase("b"));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "B"}));
  EXPECT_EQ(*map.find("B"), 4);
  EXPECT_EQ(map.find("b"), nullptr);
}

TEST(OrderedMap, LookupsSurviveGrowthCopiesAndMoves) {
  // Short keys live inside the string objects, so an index of views must be
  // rebuilt whenever the entries move.
  OrderedMap<int> map;
  for (int i = 0; i < 100; ++i) map.insert_or_assign(std::to_string(i), i);
  OrderedMap<int> copy = map;
  OrderedMap<int> assigned;
  assigned = copy;
  // The source is emptied before any lookup, so copy and moved can only succeed with entries of
  // their own.
  map.clear();
  OrderedMap<int> moved = std::move(assigned);
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(copy.find(std::to_string(i)), nullptr) << i;
    EXPECT_EQ(*moved.find(std::to_string(i)), i);
  }
  EXPECT_EQ(copy, moved);
  // 0 is the first entry, so its removal shifts the other 99 forward; a lookup still using the old
  // positions would miss 99.
  copy.erase("0");
  EXPECT_EQ(*copy.find("99"), 99);
  OrderedMap<int> rest;
  for (int i = 1; i < 100; ++i) rest.insert_or_assign(std::to_string(i), i);
  EXPECT_EQ(copy, rest);
  EXPECT_FALSE(copy == moved);
}

TEST(OrderedMap, SmallAndIndexedMapsAgree) {
  // Small maps are searched in place, large ones through an index; a map
  // crossing the boundary either way must find the same entries.
  OrderedMap<int> map;
  const int large = static_cast<int>(OrderedMap<int>::kIndexFrom) + 4;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < large; ++i) map.insert_or_assign(std::to_string(i), i + round);
    ASSERT_EQ(map.size(), static_cast<std::size_t>(large));
    // Erasing stops at 2 and leaves keys 0 and 1 behind, so the second round replaces those two
    // and inserts the rest again, with values one higher.
    for (int i = large - 1; i >= 2; --i) {
      ASSERT_TRUE(map.erase(std::to_string(i)));
      for (int k = 0; k < i; ++k) ASSERT_EQ(*map.find(std::to_string(k)), k + round) << i << " " << k;
      ASSERT_FALSE(map.contains(std::to_string(i)));
    }
    EXPECT_FALSE(map.insert_or_assign(std::string("1"), 1 + round));
    EXPECT_EQ(map.begin()->first, "0");
  }
}

TEST(Headers, ReadWriteAndMerge) {
  json::Reader reader(R"({"A":"1","b":"2","A":"3"})");
  auto headers = read_header_map(reader);
  ASSERT_TRUE(headers);
  EXPECT_EQ(keys_of(*headers), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(*headers->find("A"), "3");
  json::Writer writer(json::Layout::Compact);
  write_header_map(writer, *headers);
  EXPECT_EQ(writer.text(), R"({"A":"3","b":"2"})");

  HeaderMap repository{{"A", "repo-a"}, {"B", "repo-b"}};
  HeaderMap package{{"B", "pkg-b"}, {"C", "pkg-c"}, {"a", "pkg-lower-a"}};
  auto merged = collect_download_headers(repository, package);
  // B keeps its place but takes the package's value; C and a follow because the repository lacks
  // them, a being distinct from A.
  EXPECT_EQ(keys_of(merged), (std::vector<std::string>{"A", "B", "C", "a"}));
  EXPECT_EQ(*merged.find("A"), "repo-a");
  EXPECT_EQ(*merged.find("B"), "pkg-b");
  EXPECT_EQ(*merged.find("C"), "pkg-c");
}

TEST(Headers, Errors) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1: in the second row the value 1 is the sixth character.
  const Row rows[] = {
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {R"({"h":1})", "h: invalid type: integer `1`, expected a string at line 1 column 6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    json::Reader reader(row.text);
    auto headers = read_header_map(reader);
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().to_string(), row.error);
  }
}

}  // namespace
}  // namespace brumo_vpm::records
