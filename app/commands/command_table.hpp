#pragma once
// The command table: every command the front end can call, as data — its
// name, how it runs, and the schema of its arguments. The dispatcher finds a
// call's row by exact name, decodes the arguments by this schema, and runs the
// handler registered for the row; a row without a handler answers
// "command not available yet: {name}".

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "app/commands/arguments.hpp"

namespace quelb::commands {

enum class RunMode {
  Spawned,   // on the worker pool; the call is answered when the handler returns
  Sync,      // on the thread that delivers the call, before it reads the next message
  Inline,    // answered by the dispatcher itself
  Streamed,  // spawned, with a channel: answers at once, then reports through events
  Dialog,    // opens a dialog and waits for the user: spawned apart from the worker pool, so
             // that choosers left open never hold the workers other commands need
};

struct CommandSpec {
  static constexpr std::size_t kMaxParams = 6;

  std::string_view name;
  RunMode mode;
  std::array<Param, kMaxParams> param_storage{};
  std::size_t param_count = 0;

  std::span<const Param> params() const { return {param_storage.data(), param_count}; }
};

// A row: `params` in the handler's order, at most CommandSpec::kMaxParams.
CommandSpec command(std::string_view name, RunMode mode, std::initializer_list<Param> params);

// All commands, in a stable order (the handler slots of the dispatcher follow it).
std::span<const CommandSpec> command_table();
// The row named exactly `name` (byte for byte), or nullptr.
const CommandSpec* find_command(std::string_view name);
// The position of `row` in command_table().
std::size_t command_index(const CommandSpec& row);

// The names the enumerations of command arguments travel as.
extern const EnumNames kSetupPages;
extern const EnumNames kLogLevels;
extern const EnumNames kUnityHubAccessMethods;
extern const EnumNames kOpenOptions;

}  // namespace quelb::commands
