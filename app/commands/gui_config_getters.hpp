#pragma once
// The getters of the GUI configuration: each answers one field of the current
// configuration, read without waiting for a writer. The setters belong with
// the other settings commands.

namespace quelb::commands {

class Dispatcher;

void register_gui_config_getters(Dispatcher& dispatcher);

}  // namespace quelb::commands
