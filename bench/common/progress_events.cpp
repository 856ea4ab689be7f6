/*
 * Connects a progress callback to an event hub whose forwarder ignores the texts it receives and
 * adds one to an atomic count.
 */
#include "bench/common/progress_events.hpp"

#include "app/commands/async_command.hpp"

namespace bench {

ProgressEvents::ProgressEvents() {
  hub_.set_forwarder([this](std::string_view, std::string_view) { count_.fetch_add(1); });
}

quelb::utils::ProgressCallback ProgressEvents::callback() {
  // Captures this, so the callback must not outlive the object.
  return [this](const quelb::utils::FileCopyProgress& progress) {
    namespace async_command = quelb::commands::async_command;
    (void)hub_.emit("bench:progress",
                    async_command::FileCopyProgress{progress.total, progress.proceed, progress.last_proceed}.to_json());
  };
}

}  // namespace bench
