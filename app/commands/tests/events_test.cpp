/*
 * Tests which event names are accepted and how a hub passes an event on. The delivery tests record
 * calls in local variables captured by reference, so the order and number of deliveries can be
 * compared after each emit.
 */
#include "app/commands/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelb::commands {
namespace {

TEST(EventNames, AllowOnlyTheShellAlphabetAndALimitedLength) {
  const std::string longest(kMaxEventNameLength, 'a');
  struct Row {
    std::string name;
    bool valid;
  };
  // The two long rows sit on either side of the limit: the full length passes, one character more
  // fails. The last row holds a letter outside ASCII, written as its two UTF-8 bytes.
  const Row rows[] = {
      {"log", true},          {"async_call:1700000000000_k3j:progress", true},
      {"a-b/c:d_E9", true},   {longest, true},
      {longest + "a", false}, {"", false},
      {"with space", false},  {"dot.name", false},
      {"quote\"", false},     {"caf\xC3\xA9", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_event_name(row.name), row.valid);
  }
}

TEST(EventHub, DeliversToListenersOfTheNameThenTheForwarder) {
  EventHub hub;
  std::vector<std::string> seen;
  hub.listen("a", [&](std::string_view payload) { seen.push_back("a1 " + std::string(payload)); });
  const auto second = hub.listen("a", [&](std::string_view payload) { seen.push_back("a2 " + std::string(payload)); });
  hub.listen("b", [&](std::string_view) { seen.push_back("b"); });
  hub.set_forwarder([&](std::string_view event, std::string_view payload) {
    seen.push_back("forward " + std::string(event) + " " + std::string(payload));
  });

  ASSERT_TRUE(hub.emit("a", "1").has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a1 1", "a2 1", "forward a 1"}));

  seen.clear();
  hub.unlisten(second);
  ASSERT_TRUE(hub.emit("a", "2").has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a1 2", "forward a 2"}));

  seen.clear();
  // A refused name reaches neither the listeners nor the forwarder.
  EXPECT_FALSE(hub.emit("not valid", "3").has_value());
  EXPECT_TRUE(seen.empty());
}

TEST(EventHub, ListenersMayUnlistenWhileTheyRun) {
  EventHub hub;
  int calls = 0;
  // Declared before the listener because the callback reads it by reference when it runs, after
  // the assignment below.
  EventHub::ListenerId id = 0;
  id = hub.listen("once", [&](std::string_view) {
    ++calls;
    hub.unlisten(id);
  });
  ASSERT_TRUE(hub.emit("once", "null").has_value());
  ASSERT_TRUE(hub.emit("once", "null").has_value());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quelb::commands
