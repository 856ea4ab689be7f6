#pragma once
// The utility commands the front end uses on many pages: opening a folder or
// file, opening a link, and spotting a computer name with non-ASCII letters.
// Opening goes through the platform::ShellOpener registered as shared state.

#include <string_view>

#include "app/commands/dispatcher.hpp"

namespace quelb::commands {

// The schemes util_open_url_nocheck opens: the web, and the Unity Hub's own
// links that ask it to install an editor.
bool is_openable_link_scheme(std::string_view scheme);

// Registers util_open, util_open_url, util_open_url_nocheck and
// util_is_bad_hostname.
void register_util_commands(Dispatcher& dispatcher);

CommandResult util_open(CommandContext& context);
CommandResult util_open_url(CommandContext& context);
CommandResult util_open_url_nocheck(CommandContext& context);
CommandResult util_is_bad_hostname(CommandContext& context);

// Whether a host name has a byte outside 7-bit ASCII, which Unity 2022 and
// later handle badly.
bool is_bad_hostname(std::string_view host_name);

}  // namespace quelb::commands
