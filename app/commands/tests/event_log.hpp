#pragma once
// Records the events a hub sends, for tests of streamed commands.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/events.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands::testing {

// Every event the hub sends, in order, as "name payload".
class EventLog {
 public:
  explicit EventLog(EventHub& hub) : hub_(hub) {
    hub.set_forwarder([this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(payload));
    });
  }
  ~EventLog() { hub_.set_forwarder(nullptr); }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events up to and including the stream's end.
  std::vector<std::string> until_end(std::string_view channel) {
    const std::string finished = std::string(channel) + ":finished", cancelled = std::string(channel) + ":cancelled";
    base::testing::eventually([&] {
      std::lock_guard lock(mutex_);
      return std::ranges::any_of(events_, [&](const std::string& event) {
        return event.starts_with(finished) || event.starts_with(cancelled);
      });
    });
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  EventHub& hub_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace quelb::commands::testing
