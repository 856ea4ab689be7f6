#pragma once
// What a command line asks of the running program: a diz: link to add a
// repository, a template file to import, or "link" followed by either. It
// reaches here from this process's own start and from a later start that handed
// its command line over (single_instance_callback).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/main_window.hpp"
#include "base/io_error.hpp"
#include "core/url/url.hpp"

namespace quelb::main {

inline constexpr std::string_view kTarget = "QUELB";

// The actions a link leads to; the deep-link support provides them.
struct LinkActions {
  std::function<void(const brumo_vpm::url::Url& url)> handle_deep_link;
  std::function<void(std::vector<std::filesystem::path> paths)> spawn_template_import;
};

using platform::MainWindowControl;

// `arguments` holds the program path first. Never fails: unusable command
// lines are logged.
void process_command_line(const LinkActions& actions, const std::vector<std::string>& arguments);

// A diz: URL goes to the deep-link handling, an existing file or folder to a
// template import, anything else is logged as an invalid deep link.
void open_link_argument(const LinkActions& actions, std::string_view argument);

// A later start's command line, in the running process: brings the window to
// the front and acts on the command line.
void single_instance_callback(const LinkActions& actions, MainWindowControl* window,
                              const std::vector<std::string>& arguments, std::string_view working_directory);

}  // namespace quelb::main
