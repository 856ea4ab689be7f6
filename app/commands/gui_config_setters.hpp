#pragma once
// The setters of the GUI configuration: each takes the edit lock, changes one
// field of a fresh copy, saves the whole file (also when nothing changed) and
// answers null; a failed save is answered as the error and changes nothing.
// The repository-visibility setters (hidden repositories, hidden user
// packages) are among them.

#include <utility>

#include "app/commands/dispatcher.hpp"
#include "app/state/config.hpp"

namespace quelb::commands {

void register_gui_config_setters(Dispatcher& dispatcher);

// A handler that runs `change(config, args)` on the copy under the lock, then
// saves the whole file whether or not the value changed.
template <class Change>
Handler config_setter(Change change) {
  return [change](CommandContext& context) -> CommandResult {
    auto edit = context.state<state::GuiConfigState>("config").load_mut();
    change(edit.config(), context.args);
    if (auto saved = std::move(edit).save(); !saved) return std::unexpected(CommandError::from_error(saved.error()));
    return Json::null();
  };
}

}  // namespace quelb::commands
