#pragma once
// The front end's command client, written from the command table when the
// program is built (write_command_client.cpp): one function per command, named
// as the command in lower camel case, taking one object of the command's
// arguments by their keys (the keys its handler reads them by, so that the
// page's tsc fails on a call that names a key the command does not take or
// leaves one out) and sending those; with the names of the commands and the
// TypeScript names of the enumerations the arguments take.
// The page imports what this writes (frontend/src/lib/generated/), so a
// command is one row of the table and nothing on the page's side.

#include <span>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"

namespace quelb::commands {

// "project_migrate_project_to_2022" -> "projectMigrateProjectTo2022".
std::string client_function_name(std::string_view command);
// The TypeScript type of an argument; `T.` names the page's record types.
std::string typescript_type(const Param& param);

// generated/commands.ts: the client of `table`'s commands.
std::string typescript_commands(std::span<const CommandSpec> table);
// generated/names.ts: each enumeration `table`'s arguments take, as a union
// of its names.
std::string typescript_names(std::span<const CommandSpec> table);

}  // namespace quelb::commands
