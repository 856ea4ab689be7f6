#pragma once
// The project creation commands (the name check, the creation page's
// information, the creation itself) and the template commands over the
// template list that TemplatesState holds.

namespace quelb::commands {

class Dispatcher;

void register_environment_templates(Dispatcher& dispatcher);

}  // namespace quelb::commands
