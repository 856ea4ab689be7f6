/*
 * Registers the commands that change the GUI configuration. Each one hands config_setter a small
 * function that takes the configuration and the call's arguments and edits the fields in place;
 * none of these functions saves anything itself. Names that stand for enum values are first turned
 * into a position in a name table, and from that into the value. The tables and the enums must
 * therefore keep the same order.
 */
#include "app/commands/gui_config_setters.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/state/config.hpp"

namespace quelb::commands {

namespace {

using state::GuiConfig;

// The position of `name` among `names`. The table checked the names already;
// an unknown one is a fault here.
std::size_t name_index(std::span<const std::string_view> names, std::string_view name, std::string_view what) {
  // A linear search with exact, case-sensitive comparison; the position counts from 0.
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) throw std::logic_error(fmt::format("unknown {} {}", what, name));
  return static_cast<std::size_t>(found - names.begin());
}

// The position found in kSetupPageNames is used as an index into kAllSetupPages, so the two lists
// must match entry for entry.
state::SetupPages setup_page(std::string_view name) {
  return state::kAllSetupPages[name_index(state::kSetupPageNames, name, "setup page")];
}

// The level values start at 1 while positions start at 0, so the first name gives value 1 and the
// third gives 3. Without the addition each name would select the level before its own.
base::LogLevel log_level(std::string_view name) {
  return static_cast<base::LogLevel>(name_index(base::kLogLevelNames, name, "log level") + 1);
}

// No offset here, unlike the log levels: the first name is the enum value 0.
state::UnityHubAccessMethod access_method(std::string_view name) {
  return static_cast<state::UnityHubAccessMethod>(
      name_index(brumo_vpm::unity_hub::kUnityHubAccessMethodNames, name, "Unity Hub access method"));
}

}  // namespace

void register_gui_config_setters(Dispatcher& dispatcher) {
  // Language, theme, sorting and view mode are kept as the text that was sent, with no conversion
  // to an enum.
  dispatcher.register_handler("environment_set_language", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.language = args.string("language");
                              }));
  dispatcher.register_handler("environment_set_theme", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.theme = args.string("theme");
                              }));
  dispatcher.register_handler("environment_set_project_sorting", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.project_sorting = args.string("sorting");
                              }));
  dispatcher.register_handler(
      "environment_set_project_view_mode",
      config_setter([](GuiConfig& c, const Arguments& args) { c.project_view_mode = args.string("projectViewMode"); }));
  // Bits that belong to no page stay as they are.
  dispatcher.register_handler("environment_finished_setup_page", config_setter([](GuiConfig& c, const Arguments& args) {
                                // Adds one page's bit to those already set: 0b001 with the page
                                // bit 0b100 becomes 0b101. Finishing the same page again changes
                                // nothing.
                                c.setup_process_progress |= state::bit(setup_page(args.string("page")));
                              }));
  // Resets the whole field, so bits that belong to no page are cleared too.
  dispatcher.register_handler("environment_clear_setup_process",
                              config_setter([](GuiConfig& c, const Arguments&) { c.setup_process_progress = 0; }));
  // Kept as sent, order and repetitions included: only the log page reads it.
  dispatcher.register_handler("environment_set_logs_level", config_setter([](GuiConfig& c, const Arguments& args) {
                                // The sent list replaces the old one instead of adding to it, so
                                // an empty list leaves no levels.
                                c.logs_level.clear();
                                for (const auto& name : args.strings("logsLevel"))
                                  c.logs_level.push_back(log_level(name));
                              }));
  dispatcher.register_handler("environment_set_gui_animation", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_animation = args.boolean("guiAnimation");
                              }));
  dispatcher.register_handler("environment_set_gui_compact", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_compact = args.boolean("guiCompact");
                              }));
  dispatcher.register_handler("environment_set_unity_hub_access_method",
                              config_setter([](GuiConfig& c, const Arguments& args) {
                                // Converted before it is stored, so an unknown name throws and
                                // leaves the field as it was.
                                c.unity_hub_access_method = access_method(args.string("unityHubAccessMethod"));
                              }));
  // Ids compare byte for byte; marking adds an id once, unmarking removes
  // every copy a hand-edited file may hold.
  dispatcher.register_handler("environment_set_template_favorite",
                              config_setter([](GuiConfig& c, const Arguments& args) {
                                // A reference into the arguments; push_back stores a copy, so the
                                // list does not depend on the arguments afterwards.
                                const auto& id = args.string("templateId");
                                auto& favorites = c.favorite_templates;
                                if (args.boolean("favorite")) {
                                  // The search before adding is what keeps a second marking from
                                  // storing the id twice. New favourites go to the end, so the
                                  // list keeps the order of marking.
                                  if (std::ranges::find(favorites, id) == favorites.end()) favorites.push_back(id);
                                } else {
                                  std::erase(favorites, id);
                                }
                              }));
  // Repository visibility: any id may be hidden, a known repository's or not;
  // the front end does the hiding.
  dispatcher.register_handler("environment_hide_repository", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_hidden_repositories.insert(args.string("repository"));
                              }));
  // Showing a repository that is not hidden leaves the collection unchanged.
  dispatcher.register_handler("environment_show_repository", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_hidden_repositories.erase(args.string("repository"));
                              }));
  // The argument is called just "value" here, not after the setting as with guiAnimation or
  // guiCompact, and the front end has to send it under that name.
  dispatcher.register_handler(
      "environment_set_hide_local_user_packages",
      config_setter([](GuiConfig& c, const Arguments& args) { c.hide_local_user_packages = args.boolean("value"); }));
}

}  // namespace quelb::commands
