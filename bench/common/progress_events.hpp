#pragma once
// A copy's or backup's progress as the program sends it: every report written
// as its event's JSON and emitted through an event hub, whose forwarder keeps
// a count where the transport would queue a frame.

#include <atomic>
#include <cstddef>

#include "app/commands/events.hpp"
#include "app/utils/file_copy_progress.hpp"

namespace bench {

class ProgressEvents {
 public:
  ProgressEvents();
  quelb::utils::ProgressCallback callback();
  std::size_t count() const { return count_.load(); }

 private:
  quelb::commands::EventHub hub_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace bench
