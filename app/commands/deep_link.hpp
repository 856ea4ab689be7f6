#pragma once
// The deep-link commands: the pending add-repository requests of diz: links,
// and registering the program for the scheme. The two counter commands are
// answered by the dispatcher itself.

#include "app/commands/dispatcher.hpp"

namespace quelb::commands {

// Registers deep_link_has_add_repository, deep_link_take_add_repository and
// deep_link_install_diz.
void register_deep_link_commands(Dispatcher& dispatcher);

}  // namespace quelb::commands
