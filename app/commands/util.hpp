#pragma once
// The utility commands the front end uses on many pages: opening a folder or
// file, opening a link, picking a folder, and spotting a computer name with
// non-ASCII letters.
// Opening goes through the platform::ShellOpener registered as shared state.

#include <string_view>

#include "app/commands/dispatcher.hpp"

namespace quelb::commands {

// The schemes util_open_url_nocheck opens: the web, and the Unity Hub's own
// links that ask it to install an editor.
bool is_openable_link_scheme(std::string_view scheme);

// Registers util_open, util_open_url, util_open_url_nocheck,
// util_is_bad_hostname and util_pick_directory.
void register_util_commands(Dispatcher& dispatcher);

CommandResult util_open(CommandContext& context);
CommandResult util_open_url(CommandContext& context);
CommandResult util_open_url_nocheck(CommandContext& context);
CommandResult util_is_bad_hostname(CommandContext& context);
// Answers NoFolderSelected, InvalidSelection (a name that is not UTF-8) or
// Successful with the folder chosen in the native picker.
CommandResult util_pick_directory(CommandContext& context);

// Whether a host name has a byte outside 7-bit ASCII, which Unity 2022 and
// later handle badly.
bool is_bad_hostname(std::string_view host_name);

}  // namespace quelb::commands
