#pragma once
// Records the events a hub sends, for tests of streamed commands. Each event
// named by the front end's types must have the payload shape they give it,
// and so must the channel events of `streamed_command` when a test names it.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/events.hpp"
#include "app/commands/tests/answer_schema.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands::testing {

// Every event the hub sends, in order, as "name payload".
class EventLog {
 public:
  explicit EventLog(EventHub& hub, std::string streamed_command = {}) : hub_(hub) {
    hub.set_forwarder(
        [this, streamed_command = std::move(streamed_command)](std::string_view event, std::string_view payload) {
          // "{channel}:cancel" is the front end's own, passed on to the stream.
          const bool on_channel = event.find(':') != std::string_view::npos;
          if ((!on_channel || !streamed_command.empty()) && !event.ends_with(":cancel")) {
            for (const auto& problem :
                 AnswerSchema::of_build().check_event(event, payload, on_channel ? streamed_command : std::string())) {
              ADD_FAILURE() << "event " << event << " " << payload << "\n" << problem;
            }
          }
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
