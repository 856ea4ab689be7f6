#pragma once
// Calls a command through a dispatcher and waits for its answer.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands::testing {

// An answer, or nullopt when the name is not a command.
inline std::optional<Answer> call(Dispatcher& dispatcher, std::string command, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call c{std::move(command), std::move(args), [promise](Answer answer) { promise->set_value(std::move(answer)); }};
  if (!dispatcher.invoke(c)) return std::nullopt;
  if (future.wait_for(base::testing::kPatience) != std::future_status::ready) {
    return Answer{Answer::Kind::Rejected, "\"test: no answer; the call hangs\""};
  }
  return future.get();
}

}  // namespace quelb::commands::testing
