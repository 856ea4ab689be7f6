/*
 * Turns program arguments, from this start or handed over by a second one, into a deep link or a
 * template import. Both ways meet in process_command_line, which picks the argument, and
 * open_link_argument, which decides what it is. Arguments are redacted before they are logged, as
 * links may carry private parts.
 */
#include "app/command_line.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "core/json/error.hpp"

namespace quelb::main {

namespace fs = std::filesystem;

namespace {

// The arguments in debug form, each redacted: ["quelb", "link", "diz://…"].
std::string redacted_arguments(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(brumo_vpm::json::debug_quoted(base::redact_url(arguments[i])));
  }
  out.push_back(']');
  return out;
}

}  // namespace

void process_command_line(const LinkActions& actions, const std::vector<std::string>& arguments) {
  // Element 0 is the program itself, so a plain start has nothing to do.
  if (arguments.size() <= 1) return;
  const std::string& first = arguments[1];
  if (arguments.size() == 2) {
    if (first.starts_with("diz://") || first.ends_with(".quelbtemplate")) {
      open_link_argument(actions, first);
      return;
    }
    if (first == "link") {
      base::log_error(kTarget, "link command requires a URL argument");
      return;
    }
  } else if (first == "link") {
    // Arguments after the third are ignored.
    open_link_argument(actions, arguments[2]);
    return;
  }
  base::log_error(kTarget, "Unknown command: {}", base::redact_url(first));
}

void open_link_argument(const LinkActions& actions, std::string_view argument) {
  // A valid URL with another scheme is not refused here but goes on to be tried as a file path.
  if (auto url = brumo_vpm::url::Url::parse(argument); url && url->scheme() == "diz") {
    if (actions.handle_deep_link) actions.handle_deep_link(*url);
    return;
  }
  fs::path path = base::paths::from_utf8(argument);
  std::error_code error;
  // symlink_status looks at the name itself and exists follows it, so a dangling link fails the
  // last test and is logged as invalid.
  if (!argument.empty() && fs::symlink_status(path, error).type() != fs::file_type::not_found && !error &&
      fs::exists(path, error)) {
    if (actions.spawn_template_import) actions.spawn_template_import({std::move(path)});
    return;
  }
  base::log_error(kTarget, "Invalid deep link: {}", base::redact_url(argument));
}

void single_instance_callback(const LinkActions& actions, MainWindowControl* window,
                              const std::vector<std::string>& arguments, std::string_view working_directory) {
  base::log_info(kTarget, "single instance remote procedure, {}, {}", redacted_arguments(arguments), working_directory);
  // Failures to raise the window are only logged; the arguments are processed in any case.
  if (window != nullptr) {
    if (auto done = window->unminimize(); !done) {
      base::log_error(kTarget, "error while unminimize: {}", done.error().message());
    }
    if (auto done = window->set_focus(); !done) {
      base::log_error(kTarget, "error while setting focus: {}", done.error().message());
    }
  }
  process_command_line(actions, arguments);
}

}  // namespace quelb::main
