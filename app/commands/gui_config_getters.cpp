/*
 * Registers read-only commands that each answer one value from the GUI configuration as JSON. A
 * shared template wraps a small field function into a handler: the handler fetches the current
 * configuration, applies the function and converts the result. The commands change nothing and
 * take no arguments.
 */
#include "app/commands/gui_config_getters.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/state/config.hpp"

namespace quelb::commands {

namespace {

using state::GuiConfig;
using state::GuiConfigState;

// The field function is copied into the handler, so it may be a temporary lambda. It has to return
// something a boost::json::value can be built from.
template <class F>
Handler getter(F field) {
  return [field](CommandContext& context) -> CommandResult {
    // Held in a local so that the configuration outlives the call to the field function, which
    // reads it by reference.
    auto current = context.state<GuiConfigState>("config").get();
    return Json::from(boost::json::value(field(current->config)));
  };
}

// Copies the texts into a new array in their order; an empty list gives [] and not null.
boost::json::value strings(const std::vector<std::string>& values) {
  boost::json::array out;
  for (const auto& v : values) out.emplace_back(v);
  return out;
}

}  // namespace

void register_gui_config_getters(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_language",
                              getter([](const GuiConfig& c) { return boost::json::value(c.language); }));
  dispatcher.register_handler("environment_theme",
                              getter([](const GuiConfig& c) { return boost::json::value(c.theme); }));
  dispatcher.register_handler("environment_get_project_sorting",
                              getter([](const GuiConfig& c) { return boost::json::value(c.project_sorting); }));
  dispatcher.register_handler("environment_get_finished_setup_pages", getter([](const GuiConfig& c) {
                                boost::json::array pages;
                                // The pages come out in the order of kAllSetupPages, not in the
                                // order they were finished. With the bits of the first and third
                                // page set, the answer holds those two names; a bit that belongs
                                // to no page is left out.
                                for (auto page : state::kAllSetupPages) {
                                  if (c.setup_process_progress & state::bit(page))
                                    pages.emplace_back(state::to_string(page));
                                }
                                return boost::json::value(std::move(pages));
                              }));
  dispatcher.register_handler("environment_logs_level", getter([](const GuiConfig& c) {
                                boost::json::array levels;
                                // Levels are sent by name in their stored order, repetitions
                                // included.
                                for (auto level : c.logs_level) levels.emplace_back(base::to_string(level));
                                return boost::json::value(std::move(levels));
                              }));
  dispatcher.register_handler("environment_gui_animation",
                              getter([](const GuiConfig& c) { return boost::json::value(c.gui_animation); }));
  dispatcher.register_handler("environment_gui_compact",
                              getter([](const GuiConfig& c) { return boost::json::value(c.gui_compact); }));
  dispatcher.register_handler("environment_project_view_mode",
                              getter([](const GuiConfig& c) { return boost::json::value(c.project_view_mode); }));
  dispatcher.register_handler("environment_get_default_unity_arguments", getter([](const GuiConfig& c) {
                                // The default list is empty: absent and stored-empty answer alike here;
                                // only the settings view tells them apart.
                                if (!c.default_unity_arguments) return boost::json::value(boost::json::array());
                                return strings(*c.default_unity_arguments);
                              }));
}

}  // namespace quelb::commands
