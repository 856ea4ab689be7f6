#pragma once
// The state every command shares (app/state/), owned for the whole run: the
// GUI configuration, the settings, the package collection, the pending
// changes, the update record, and the versioned cells of the two-step
// operations; and the refresh of the Unity editors from Unity Hub, which
// edits the settings through their state as the GUI configuration says.
//
// This header: the GUI configuration: the desktop program's own preferences in
// "brumo/gui-config.json" (window size, language, theme, list and backup
// options, setup-wizard progress, hidden repositories, template favourites…),
// and GuiConfigState, which owns it for the whole run.
//
// The file: every key may be missing (it takes its default), unknown keys are
// read over and dropped on the next write, a key twice or a value of the wrong
// form fails the whole read. It is always written whole: all 21 keys in
// declaration order, two-space indentation, LF line breaks, no line break at
// the end.
//
// The state: readers take the current value without any lock (get); a writer
// takes the edit lock (load_mut), changes a private copy and saves it, which
// writes the file and only then publishes the copy. A change that was not
// saved is never seen.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"
#include "core/records/ordered_map.hpp"
#include "core/unity_hub/access_method.hpp"

namespace quelb::state {

inline constexpr std::string_view kConfigTarget = "QUELB::state::config";
inline constexpr std::string_view kGuiConfigPath = "brumo/gui-config.json";

struct WindowSize {
  std::uint32_t width = 1300;
  std::uint32_t height = 800;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

using brumo_vpm::unity_hub::UnityHubAccessMethod;
std::string_view to_string(UnityHubAccessMethod method);

// The pages of the setup wizard, each owning one bit of setupProcessProgress.
enum class SetupPages : std::uint32_t {
  Appearance = 1,
  UnityHub = 2,
  ProjectPath = 4,
  Backups = 8,
  SystemSetting = 16,
};
inline constexpr SetupPages kAllSetupPages[] = {SetupPages::Appearance, SetupPages::UnityHub, SetupPages::ProjectPath,
                                                SetupPages::Backups, SetupPages::SystemSetting};
// Their names, as the file and the front end write them, in kAllSetupPages' order.
inline constexpr std::string_view kSetupPageNames[] = {"Appearance", "UnityHub", "ProjectPath", "Backups",
                                                       "SystemSetting"};
static_assert(std::size(kSetupPageNames) == std::size(kAllSetupPages));
std::string_view to_string(SetupPages page);
constexpr std::uint32_t bit(SetupPages page) { return static_cast<std::uint32_t>(page); }
// A page as its name in a JSON string; another name fails with "unknown variant".
brumo_vpm::json::Result<SetupPages> read_setup_page(brumo_vpm::json::Reader& reader);

// A log level as its name, "Error" … "Trace" (case-sensitive); reading also
// takes {"Warn": null}, anything else fails with "unknown variant".
brumo_vpm::json::Result<base::LogLevel> read_log_level(brumo_vpm::json::Reader& reader);

// Strings in insertion order, each once; removal keeps the others' order.
class OrderedStringSet {
 public:
  // Answers whether the text was new.
  bool insert(std::string text) { return map_.insert_or_assign(std::move(text), std::monostate{}); }
  bool erase(std::string_view text) { return map_.erase(text); }
  bool contains(std::string_view text) const { return map_.contains(text); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  std::vector<std::string> to_vector() const;
  template <class F>
  void for_each(F&& f) const {
    for (const auto& entry : map_) f(entry.first);
  }
  friend bool operator==(const OrderedStringSet&, const OrderedStringSet&) = default;

 private:
  brumo_vpm::records::OrderedMap<std::monostate> map_;
};

struct GuiConfig {
  OrderedStringSet gui_hidden_repositories;
  bool hide_local_user_packages = false;
  WindowSize window_size;
  bool fullscreen = false;  // the window was maximized; never real full screen
  std::string language;
  std::string theme = "system";
  std::string backup_format = "default";
  std::string project_sorting = "lastModified";
  std::string release_channel = "stable";
  bool use_quelb_for_diz_protocol = false;
  std::uint32_t setup_process_progress = 0;
  // Absent: the built-in default arguments; empty: no arguments.
  std::optional<std::vector<std::string>> default_unity_arguments;
  std::vector<base::LogLevel> logs_level = {base::LogLevel::Debug, base::LogLevel::Error, base::LogLevel::Warn,
                                            base::LogLevel::Info};
  bool gui_animation = true;
  bool gui_compact = false;
  std::string project_view_mode = "List";
  UnityHubAccessMethod unity_hub_access_method = UnityHubAccessMethod::ReadConfig;
  std::vector<std::string> recent_project_locations;
  bool exclude_vpm_packages_from_backup = false;
  std::vector<std::string> favorite_templates;
  std::optional<std::string> last_used_template;

  // Every field at its default, the language from the user's preferences.
  static GuiConfig default_config();

  // The whole file: one JSON value (an object, or an array of the fields in
  // order), then only white space.
  static brumo_vpm::json::Result<GuiConfig> deserialize(std::string_view bytes);
  // Mends a record just read: an empty language becomes the user's, "zh_cn"
  // becomes "zh_hans", an empty backup format or project sorting its default.
  void fix_defaults();
  std::string serialize() const;

  friend bool operator==(const GuiConfig&, const GuiConfig&) = default;
};

// "en", "de", "ja" or "zh_hans" from the first preferred language whose name
// begins with one of "en", "de", "ja", "zh" (every Chinese variant maps to
// "zh_hans"); "en" when none does.
std::string default_language_from(const std::vector<std::string>& preferred);
// The user's preferred interface languages, most preferred first: on Linux
// from LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> preferred_ui_languages();
std::string default_language();

class GuiConfigState;

// The editable copy a writer holds, with the edit lock. Dropping it without
// save() discards the edits.
class GuiConfigMutRef {
 public:
  GuiConfigMutRef(GuiConfigMutRef&& other) noexcept;
  GuiConfigMutRef& operator=(GuiConfigMutRef&&) = delete;
  ~GuiConfigMutRef();

  GuiConfig& config() { return config_; }
  GuiConfig* operator->() { return &config_; }

  // Writes the file (creating its folder) and then publishes the edits. The
  // lock is released whatever the outcome; on failure nothing changes.
  base::IoResult<void> save() &&;

 private:
  friend class GuiConfigState;
  GuiConfigMutRef(GuiConfigState* state, GuiConfig config, std::filesystem::path path)
      : state_(state), config_(std::move(config)), path_(std::move(path)) {}
  void release();

  GuiConfigState* state_;
  GuiConfig config_;
  std::filesystem::path path_;
};

class GuiConfigState {
 public:
  struct Current {
    GuiConfig config;
    std::filesystem::path path;
  };

  // Loads the file: a missing or empty file gives the defaults silently; one
  // that cannot be read or is not a valid configuration is logged, renamed to
  // "gui-config.json.bak.<n>" and replaced by the defaults in memory. Never
  // fails, never writes the file.
  static std::shared_ptr<GuiConfigState> load(std::shared_ptr<const brumo_vpm::io::EnvironmentIo> io);

  // The current value; never waits.
  std::shared_ptr<const Current> get() const { return current_.load(); }
  // Waits for the edit lock and answers a copy of the current value to edit.
  GuiConfigMutRef load_mut();

 private:
  friend class GuiConfigMutRef;
  GuiConfigState(std::shared_ptr<const brumo_vpm::io::EnvironmentIo> io, GuiConfig config, std::filesystem::path path);

  std::shared_ptr<const brumo_vpm::io::EnvironmentIo> io_;
  std::atomic<std::shared_ptr<const Current>> current_;
  // Held by one GuiConfigMutRef at a time, which may be handed between threads;
  // a semaphore, unlike a mutex, may be released by another thread.
  std::binary_semaphore edit_lock_{1};
};

}  // namespace quelb::state
