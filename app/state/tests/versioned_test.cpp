/*
 * Pins down the two version-numbered cells. TakeCell gives its value to one taker and is empty
 * afterwards, whether or not the version asked for matched; SharedCell hands out shared pointers,
 * so looking removes nothing and a replaced value lives on for those who hold it.
 */
#include "app/state/versioned.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace quelb::state {
namespace {

// Two cells side by side show that the counter belongs to the cell, not to the type. A take
// between two sets leaves no gap: 0, 1, take, 2.
TEST(TakeCell, VersionsCountFromZeroPerCell) {
  TakeCell<std::string> changes;
  TakeCell<std::string> updates;
  EXPECT_EQ(changes.set("a"), 0u);
  EXPECT_EQ(updates.set("x"), 0u);
  EXPECT_EQ(changes.set("b"), 1u);
  // Taking gives out no version.
  EXPECT_TRUE(changes.take().has_value());
  EXPECT_EQ(changes.set("c"), 2u);
}

TEST(TakeCell, AnyTakeEmptiesTheCell) {
  struct Row {
    const char* name;
    std::uint32_t asked;
    bool granted;
  };
  // After two sets the cell holds "second" under version 1, so 0 is a stale number and 2 one not
  // yet given out.
  const Row rows[] = {{"matching version", 1, true}, {"older version", 0, false}, {"newer version", 2, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TakeCell<std::string> cell;
    cell.set("first");
    cell.set("second");
    auto taken = cell.take_if_version(row.asked);
    EXPECT_EQ(taken.has_value(), row.granted);
    if (taken) {
      EXPECT_EQ(*taken, "second");
    }
    // Refused or not, the value is gone: the same number again finds nothing.
    EXPECT_FALSE(cell.take_if_version(1).has_value());
  }
  TakeCell<std::string> cleared;
  const auto version = cleared.set("value");
  cleared.clear();
  EXPECT_FALSE(cleared.take_if_version(version).has_value());
}

// Repeated for 50 rounds, since a single round might not make the four threads overlap.
TEST(TakeCell, OfConcurrentTakersOneGetsTheValue) {
  for (int round = 0; round < 50; ++round) {
    TakeCell<int> cell;
    cell.set(7);
    std::atomic<int> winners{0};
    std::latch go(4);
    std::vector<std::jthread> takers;
    for (int i = 0; i < 4; ++i) {
      takers.emplace_back([&] {
        go.arrive_and_wait();
        if (cell.take()) ++winners;
      });
    }
    // Destroying the jthreads joins them, so winners is final when it is read.
    takers.clear();
    EXPECT_EQ(winners, 1);
  }
}

TEST(SharedCell, ReadersKeepAReplacedValueAndVersionsAreChecked) {
  SharedCell<std::vector<std::string>> templates;
  EXPECT_EQ(templates.get(), nullptr);
  auto first = templates.set({"avatars"});
  EXPECT_EQ(first->version, 0u);
  auto held = templates.get();
  auto second = templates.set({"worlds"});
  EXPECT_EQ(second->version, 1u);
  EXPECT_EQ(held->value, std::vector<std::string>{"avatars"});
  EXPECT_EQ(templates.get_versioned(0), nullptr);
  EXPECT_EQ(templates.get_versioned(1), second);
  // Looking does not take: the current value stays for the next caller.
  EXPECT_EQ(templates.get_versioned(1), second);
}

}  // namespace
}  // namespace quelb::state
