#pragma once
// The setters of the GUI configuration: each takes the edit lock, changes one
// field of a fresh copy, saves the whole file (also when nothing changed) and
// answers null; a failed save is answered as the error and changes nothing.
// The repository-visibility setters (hidden repositories, hidden user
// packages) are among them.

namespace quelb::commands {

class Dispatcher;

void register_gui_config_setters(Dispatcher& dispatcher);

}  // namespace quelb::commands
