#pragma once
// Records the events a hub sends, for tests of streamed commands.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/commands/events.hpp"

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
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_) {
          if (event.starts_with(std::string(channel) + ":finished") ||
              event.starts_with(std::string(channel) + ":cancelled")) {
            return events_;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  EventHub& hub_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace quelb::commands::testing
