#pragma once
// The command layer (app/commands/): every command the front end can call, one
// file per command group, with the command table, the front-end records and
// CommandError. It is the only layer that speaks those records and errors: the
// components below it answer their own, and each command group translates them
// in one place (from_template_error, from_backup_error, from_resolve_error, …).
// Only the transport (app/server/) and the program's entry (app/main.cpp) use
// it; scripts/check-tree.sh keeps it so.
//
// This header: the command dispatcher: receives every call of the front end by
// name, decodes its arguments by the command table's schema, runs the
// registered handler as the table says (spawned on the worker pool, spawned
// apart for a command that opens a dialog, synchronously, or answered inline)
// and answers exactly once — with the
// handler's JSON result, with its CommandError, or with a rejection text of the
// dispatcher's own:
//   - "invalid args `{key}` for command `{command}`: {reason}" (see arguments.hpp);
//   - "command not available yet: {name}" for a command with no handler (an
//     Unrecoverable CommandError);
//   - kTooManyDialogs (Unrecoverable) for a command that would open a dialog
//     while Options::max_dialogs of them are open already;
//   - a handler that throws is answered as Unrecoverable
//     "command {name} failed: {what}", and a call whose task is dropped before
//     it answers (the pool shutting down) as "command {name} ended without an
//     answer": a call is never left unanswered.
// Unknown names are not answered here: invoke returns false and the transport
// rejects the call with "Command {name} not found".
//
// Streamed commands (the six long ones, async_command.hpp): their arguments
// are decoded and their channel opened on the delivering thread, in the order
// the calls arrive, so a "{channel}:cancel" event that follows the call on the
// same connection always finds it. A channel that cannot name events is
// refused before any work starts, as an invalid `channel` argument. The
// cancel event stops the handler's stop token; the listener is removed when
// the handler returns.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/commands/arguments.hpp"
#include "app/commands/command_error.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/events.hpp"
#include "base/tasks.hpp"

namespace boost::json {
class value;
}

namespace quelb::commands::async_command {
class Stream;
}

namespace quelb::commands {

// A command's result as compact JSON text.
struct Json {
  std::string text;

  static Json null() { return {"null"}; }
  static Json boolean(bool value) { return {value ? "true" : "false"}; }
  static Json number(std::uint64_t value) { return {std::to_string(value)}; }
  static Json string(std::string_view value);
  static Json from(const boost::json::value& value);
};

using CommandResult = std::expected<Json, CommandError>;

// What the front end receives for one call.
struct Answer {
  enum class Kind { Ok, Rejected };
  Kind kind;
  std::string json;  // Ok: the result; Rejected: a JSON string or a CommandError object
};

using SendAnswer = std::move_only_function<void(Answer)>;

struct Call {
  std::string command;
  std::string args = "{}";  // the arguments object as JSON text
  SendAnswer send;
};

// The shared state objects, taken by type. Start-up registers them all before
// the first call.
class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Thrown by CommandContext::state when a state object was never registered;
// the call is rejected with a text naming the parameter and the command.
struct MissingState : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandContext {
  const CommandSpec& row;
  const Arguments& args;
  const States& states;
  EventHub& events;
  // Spawned: stopped when the program shuts down. Streamed: also stopped by
  // the "{channel}:cancel" event.
  std::stop_token stop;
  // Streamed commands: the `channel` argument, its open stream, and the way
  // to answer the call before the handler returns (a second answer, and the
  // handler's own return value after one, go nowhere).
  std::string channel;
  async_command::Stream* stream = nullptr;
  std::function<void(std::string json)> answer_now;

  // The registered state object of type T, which the handler calls `param`.
  template <class T>
  T& state(std::string_view param) const {
    return *shared_state<T>(param);
  }
  // The same, shared with work that may outlive the call.
  template <class T>
  std::shared_ptr<T> shared_state(std::string_view param) const {
    auto found = states.find<T>();
    if (!found) throw MissingState(missing_state_text(param));
    return found;
  }
  std::string missing_state_text(std::string_view param) const;
};

using Handler = std::function<CommandResult(CommandContext& context)>;

class Reply;  // answers one call exactly once (dispatcher.cpp)

inline constexpr std::string_view kTooManyDialogs = "too many dialogs are open already: close one and try again";

class Dispatcher {
 public:
  struct Options {
    std::string version;       // util_get_version answers it
    std::size_t workers = 16;  // the pool spawned and streamed commands run on
    // Dialog commands open at once, each on a thread of its own; one more is
    // refused with kTooManyDialogs until one of them has answered.
    std::size_t max_dialogs = 8;
  };

  explicit Dispatcher(Options options);
  // Stops the pool: queued calls are answered as dropped, running ones finish.
  ~Dispatcher();
  // Asks running calls to stop, without waiting for them: the first step of
  // the program's end, before it waits for other work that may wait for them.
  void request_stop() {
    pool_.request_stop();
    dialog_pool_.request_stop();
  }
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Fills the table row `name`. Throws std::invalid_argument for a name that
  // is not in the table or is answered inline.
  void register_handler(std::string_view name, Handler handler);

  // True when `call.command` is a command: the call is then answered, now or
  // later, and `call` is moved from. False leaves `call` untouched.
  bool invoke(Call& call);

  EventHub& events() { return events_; }
  States& states() { return states_; }

 private:
  struct Prepared {
    Arguments args;
    std::shared_ptr<const Handler> handler;
  };
  // Decodes the arguments and finds the handler; when either fails, answers
  // the call and gives nothing.
  std::optional<Prepared> prepare(const CommandSpec& row, std::string_view args, Reply& reply) const;
  void run_inline(const CommandSpec& row, std::string_view args, Reply& reply);
  Answer run_handler(const CommandSpec& row, const Handler& handler, const Arguments& args, std::stop_token stop,
                     std::string channel = {}, async_command::Stream* stream = nullptr,
                     std::function<void(std::string)> answer_now = nullptr);
  std::shared_ptr<const Handler> handler_for(const CommandSpec& row) const;

  Options options_;
  EventHub events_;
  States states_;
  mutable std::shared_mutex handlers_mutex_;
  std::vector<std::shared_ptr<const Handler>> handlers_;
  base::tasks::ThreadPool pool_;
  // Where Dialog commands wait for their user, so that no number of open
  // choosers holds up the calls of the worker pool.
  std::atomic<std::size_t> open_dialogs_{0};
  base::tasks::ThreadPool dialog_pool_;
};

}  // namespace quelb::commands
