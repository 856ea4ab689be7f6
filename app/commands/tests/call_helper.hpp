#pragma once
// Calls a command through a dispatcher and waits for its answer, which must
// have the shape the front end's types give it (answer_schema.hpp).

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/commands/tests/answer_schema.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands::testing {

// An answer, or nullopt when the name is not a command; for the dispatcher's
// own tests, whose stand-in handlers answer what no front end expects.
inline std::optional<Answer> call_any_answer(Dispatcher& dispatcher, std::string command, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call c{std::move(command), std::move(args), [promise](Answer answer) { promise->set_value(std::move(answer)); }};
  if (!dispatcher.invoke(c)) return std::nullopt;
  if (future.wait_for(base::testing::kPatience) != std::future_status::ready) {
    return Answer{Answer::Kind::Rejected, "\"test: no answer; the call hangs\""};
  }
  return future.get();
}

// An answer, or nullopt when the name is not a command. A test fails when the
// answer's shape is not the one the front end's types give the command.
inline std::optional<Answer> call(Dispatcher& dispatcher, std::string command, std::string args = "{}") {
  const std::string name = command;
  auto answered = call_any_answer(dispatcher, std::move(command), std::move(args));
  if (!answered) return answered;
  const Answer& answer = *answered;
  // A rejection of the dispatcher's own is a plain text; a handler's is a CommandError.
  const auto problems = answer.kind == Answer::Kind::Ok ? AnswerSchema::of_build().check_answer(name, answer.json)
                        : answer.json.starts_with("{")  ? AnswerSchema::of_build().check_error(answer.json)
                                                        : std::vector<std::string>{};
  for (const auto& problem : problems) ADD_FAILURE() << name << " answered " << answer.json << "\n" << problem;
  return answered;
}

}  // namespace quelb::commands::testing
