#pragma once
// diz: links (app/deep_links/). Package publishers offer links such as
//   diz://vpm/addRepo?url=https%3A%2F%2Frepo.example%2Findex.json&headers[]=X-Token:abc
// that ask the user's package manager to add a repository. A link that
// reaches the program (its command line, or a later start's) becomes a
// pending add-repository request: the front end hears
// "deep-link-add-repository", takes the newest request and offers to add it.
//
// A link is outside input: only http and https repository URLs are taken,
// header names must be HTTP tokens and values may hold no CR, LF or NUL; a
// refused link is logged with its query values redacted.
//
// The program can own the scheme: register_diz_protocol writes our desktop
// entry (hidden from menus, handling x-scheme-handler/diz) into the
// applications folder of XDG_DATA_HOME with the program's icon in the icon
// theme beside it, and our one default line into mimeapps.list of
// XDG_CONFIG_HOME; unregistering removes only what is ours. An installation
// for the whole machine ships the same entry, shown in menus, in the system's
// applications folder: when that entry runs this very program, registering
// only sets the default line, so the user's folders hold no second entry that
// would hide it.
//
// Template files handed to the program on its command line are imported in
// the background by the template component's importer, and the front end
// hears "templates-imported".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/version.hpp"
#include "base/io_error.hpp"
#include "core/url/url.hpp"

namespace quelb::deep_link_support {

inline constexpr std::string_view kLogTarget = "QUELB::deep_link_support";
// The entry and its icon are named after the application id, so desktops
// match the window to them.
inline constexpr std::string_view kDesktopFileName = "com.kelvoran.brumo-gui.desktop";
// The icon in the fallback theme, below XDG_DATA_HOME.
inline constexpr std::string_view kIconFile = "icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png";
static_assert(kDesktopFileName.starts_with(kApplicationId) &&
              kIconFile.substr(kIconFile.rfind('/') + 1).starts_with(kApplicationId));
// What earlier versions named the entry; registering replaces it.
inline constexpr std::string_view kFormerDesktopFileName = "quelb-diz-handler.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/diz";

// One pending request: the repository and the headers every request to it
// needs. A header named twice keeps its first place and its last value.
struct DeepLinkAddRepository {
  brumo_vpm::url::Url url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Sends an event with its JSON payload to the front end.
using Announce = std::function<void(std::string_view event, std::string_view payload_json)>;
// Where announcements go; none until start-up sets it (requests that come
// before are found through has_add_repository).
void set_app_handle(Announce announce);

// Takes a link: a valid request is appended to the pending list and
// announced; anything else is logged (or, for a headers[] value without a
// colon or a link without a url, dropped silently).
void handle_deep_link(const brumo_vpm::url::Url& url);
bool has_add_repository();
// The newest pending request, removed from the list.
std::optional<DeepLinkAddRepository> take_add_repository();
// Empties the list (tests).
void clear_pending();

// Template files imported from the command line without a toast, not yet
// reported to the front end (the dispatcher answers the two commands that read
// and reduce it). Changed only atomically.
std::atomic<std::uint64_t>& non_toasted_import_count();

// ---- the diz: scheme ----

struct XdgFolders {
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
  // $XDG_DATA_DIRS or /usr/local/share and /usr/share, first found first.
  std::vector<std::filesystem::path> data_dirs = {};
  // From the environment; an error when neither the variables nor the home
  // folder are known.
  static base::IoResult<XdgFolders> from_environment();
};

// What an entry is for: the scheme's handler the program writes into the
// user's folders, hidden from menus, which runs `<executable> link <url>`; or
// the menu entry an installation ships, which handles the scheme as well and
// runs `<executable> <url>` (a start from the menu passes no URL, and "link"
// alone would be a faulty command line).
enum class EntryUse { LinkHandler, Menu };
// The desktop entry for `executable`. Refuses a path with control characters,
// which no entry can hold.
base::IoResult<std::string> desktop_entry(const std::filesystem::path& executable,
                                          EntryUse use = EntryUse::LinkHandler);
// The program a desktop entry runs: its Exec line's first word, unquoted;
// nothing when it has none.
std::optional<std::filesystem::path> entry_program(std::string_view entry);
// mimeapps.list with our default line set in [Default Applications] (added,
// or put in place of another handler's) and every other line kept.
std::string with_our_default(std::string_view mimeapps);
// mimeapps.list without our default line; other handlers' lines stay.
std::string without_our_default(std::string_view mimeapps);

base::IoResult<void> register_diz_protocol(const XdgFolders& folders, const std::filesystem::path& executable);
base::IoResult<void> unregister_diz_protocol(const XdgFolders& folders);

// The running program's own path, or its launcher beside it when it has one.
base::IoResult<std::filesystem::path> current_executable();

// Registers the running program in the user's folders (XdgFolders from the
// environment).
base::IoResult<void> register_running_program();
// The same (or removing the registration), with a failure logged under
// kLogTarget and answered.
base::IoResult<void> install_diz_protocol_task();
base::IoResult<void> uninstall_diz_protocol_task();
// The same, started on the one background worker that runs registrations in
// the order they were asked for, so the last one asked decides.
void spawn_install_diz_protocol();
void spawn_uninstall_diz_protocol();
// Waits until every registration and import started so far has finished.
void wait_for_background_work();
// Finishes what is queued and stops the worker; later registrations and
// imports are logged and dropped. The program calls this before it ends, so
// no import is still writing while the process tears down.
void stop_background_work();

// ---- template files from the command line ----

// The import of template files, answering its result as the front end reads
// it, the payload of "templates-imported" (files it cannot use are logged and
// skipped); a result that cannot be written is an error and not announced.
using TemplateImporter = std::function<base::IoResult<std::string>(const std::vector<std::filesystem::path>&)>;
void set_template_importer(TemplateImporter importer);

// Imports the files in the background; an empty list does nothing.
void spawn_template_import(std::vector<std::filesystem::path> paths);
// Imports, emits "templates-imported" with the result, adds one to
// non_toasted_import_count.
void import_templates_task(const std::vector<std::filesystem::path>& paths);

}  // namespace quelb::deep_link_support
