/*
 * Carries out small requests of the front end that reach the desktop: opening paths and links,
 * choosing a folder, and testing the computer's name. Each handler reads its arguments from the
 * CommandContext and returns either a JSON value or a CommandError. The opening commands end in
 * open_target(), which hands a text to the shared ShellOpener; paths go through open_path() first,
 * and links must pass a scheme test before they get there. The handlers keep no state of their
 * own, and become callable by name through register_util_commands().
 */
#include "app/commands/util.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/commands/folders.hpp"
#include "app/commands/records_environment.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/shell_open.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/url/url.hpp"

namespace quelb::commands {

namespace fs = std::filesystem;

namespace {

CommandResult open_target(CommandContext& context, std::string_view target) {
  auto opened = context.state<platform::ShellOpener>("opener").open(target);
  if (!opened) return std::unexpected(CommandError::from_error(opened.error()));
  return Json::null();
}

CommandResult open_path(CommandContext& context, const fs::path& path) {
  // Absolute, so the opener never takes it for an option.
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // Making a path absolute can fail, for example when the working folder is gone; the path is then
  // handed on as it was given.
  if (error) absolute = path;
  return open_target(context, base::paths::to_utf8_lossy(absolute));
}

// A URL text that parses and whose scheme passes `allowed`.
bool is_link_with_scheme(std::string_view text, bool (*allowed)(std::string_view)) {
  auto url = brumo_vpm::url::Url::parse(text);
  return url && allowed(url->scheme());
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool is_openable_link_scheme(std::string_view scheme) { return is_web_scheme(scheme) || scheme == "unityhub"; }

bool is_bad_hostname(std::string_view host_name) {
  // Where char is signed, a byte such as 0xC3 is negative and would never compare as 0x80 or more,
  // so it is made unsigned first. An empty name is not bad.
  return std::any_of(host_name.begin(), host_name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

CommandResult util_open(CommandContext& context) {
  const fs::path path = base::paths::from_utf8(context.args.string("path"));
  std::error_code error;
  // The error_code form does not throw. "ifNotExists" is read only when this test fails, so an
  // existing path opens whatever the option says.
  if (fs::exists(fs::status(path, error))) return open_path(context, path);

  const std::string& option = context.args.string("ifNotExists");
  if (option == "ErrorIfNotExists") return std::unexpected(CommandError::unrecoverable("Path does not exist"));
  if (option == "CreateFolderIfNotExists") {
    auto created = create_dir_with_localized_error(path);
    if (!created) return std::unexpected(std::move(created.error()));
    return open_path(context, path);
  }
  // Any other option text ends up here: what opens is the folder existing_dir_or_home() finds for
  // the missing path, not the path itself.
  auto existing = utils::existing_dir_or_home(path);
  if (!existing) return std::unexpected(CommandError::from_error(existing.error()));
  return open_path(context, *existing);
}

CommandResult util_open_url(CommandContext& context) {
  const std::string& url = context.args.string("url");
  // Narrower than util_open_url_nocheck: a "unityhub" link is refused here and opened there.
  if (!is_link_with_scheme(url, is_web_scheme)) {
    return std::unexpected(CommandError::unrecoverable("Bad URL or bad scheme"));
  }
  // The text as the front end wrote it, not the parser's form of it.
  return open_target(context, url);
}

CommandResult util_open_url_nocheck(CommandContext& context) {
  const std::string& url = context.args.string("url");
  // Any scheme would let a page start whatever program claims it.
  if (!is_link_with_scheme(url, is_openable_link_scheme)) {
    return std::unexpected(CommandError::unrecoverable("Bad URL or bad scheme"));
  }
  return open_target(context, url);
}

CommandResult util_is_bad_hostname(CommandContext&) {
  char name[HOST_NAME_MAX + 1] = {};
  // gethostname need not end a shortened name with a zero byte. The buffer starts zeroed and its
  // last byte is kept out of the call, so the text is ended in any case.
  if (::gethostname(name, sizeof name - 1) != 0) {
    return std::unexpected(CommandError::from_error(base::IoError::last_os_error("failed to get the host name")));
  }
  return Json::boolean(is_bad_hostname(name));
}

CommandResult util_pick_directory(CommandContext& context) {
  auto start = utils::existing_dir_or_home(base::paths::from_utf8(context.args.string("current")));
  if (!start) return std::unexpected(CommandError::from_error(start.error()));
  // Waits for the user on a thread of the dialogs (RunMode::Dialog). No title
  // of its own: a folder chooser is titled as every other one.
  auto picked = platform::dialogs()->pick_folder({.start_folder = std::move(*start)});
  Writer w(brumo_vpm::json::Layout::Compact);
  // A result of the dialog without a folder is still an answer, not a CommandError; only a failed
  // search for the start folder is one.
  PickPathResult::from_dialog(picked).write(w);
  return Json{w.take()};
}

void register_util_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("util_open", &util_open);
  dispatcher.register_handler("util_open_url", &util_open_url);
  dispatcher.register_handler("util_open_url_nocheck", &util_open_url_nocheck);
  dispatcher.register_handler("util_is_bad_hostname", &util_is_bad_hostname);
  dispatcher.register_handler("util_pick_directory", &util_pick_directory);
}

}  // namespace quelb::commands
