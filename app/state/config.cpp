/*
 * Loads the GUI settings from a JSON file, repairs or replaces them, and writes edits back.
 * GuiConfigState::load builds the state from the file or, failing that, from defaults, and the
 * state holds the settings as an immutable shared snapshot. An edit goes through load_mut, which
 * takes the edit lock and hands out a GuiConfigMutRef with its own copy; save on that ref writes
 * the file first and then swaps in a new snapshot. The lock is given back when the ref is saved or
 * destroyed, so edits run one after another.
 */
#include "app/state/config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "core/json/record.hpp"
#include "core/json/variant.hpp"
#include "core/json/writer.hpp"
#include "core/utils/file_utils.hpp"

namespace quelb::state {

namespace json = brumo_vpm::json;
namespace fs = std::filesystem;
using brumo_vpm::io::EnvironmentIo;

namespace {

// Reads 64 bits first so that a number too large is refused, not cut: 4294967296 would otherwise
// become 0.
json::Result<void> read_u32(json::Reader& r, std::uint32_t& out) {
  auto n = r.read_u64("u32");
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n > 0xFFFFFFFFu) return std::unexpected(r.invalid_value(json::describe_integer(*n), "u32"));
  out = static_cast<std::uint32_t>(*n);
  return {};
}

json::Result<void> read_window_size(json::Reader& r, WindowSize& out) {
  return json::read_record(r, "WindowSize", {},
                           json::required("width", [&](json::Reader& r) { return read_u32(r, out.width); }),
                           json::required("height", [&](json::Reader& r) { return read_u32(r, out.height); }));
}

json::Result<void> read_string_set(json::Reader& r, OrderedStringSet& out) {
  // Drops what out held, so the file's list replaces the defaults and an empty array means an
  // empty set.
  out = OrderedStringSet();
  return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.insert(std::move(*s));
    return {};
  });
}

json::Result<void> read_log_levels(json::Reader& r, std::vector<base::LogLevel>& out) {
  out.clear();
  return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
    auto level = read_log_level(r);
    if (!level) return std::unexpected(std::move(level.error()));
    out.push_back(*level);
    return {};
  });
}

void write_strings(json::Writer& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

}  // namespace

std::string_view to_string(UnityHubAccessMethod method) {
  // The enum's number is the index into the name table, and deserialize casts the index back, so
  // the two must keep the same order.
  return brumo_vpm::unity_hub::kUnityHubAccessMethodNames[static_cast<int>(method)];
}

std::string_view to_string(SetupPages page) {
  // The two tables are parallel: the name at i belongs to the page at i. A value not in the table
  // gets the first name.
  for (std::size_t i = 0; i < std::size(kAllSetupPages); ++i) {
    if (kAllSetupPages[i] == page) return kSetupPageNames[i];
  }
  return kSetupPageNames[0];
}

json::Result<base::LogLevel> read_log_level(json::Reader& reader) {
  auto index = json::read_unit_variant(reader, "LogLevel", base::kLogLevelNames);
  if (!index) return std::unexpected(std::move(index.error()));
  // The name at index 0 stands for the level with value 1, hence the shift.
  return static_cast<base::LogLevel>(*index + 1);
}

json::Result<SetupPages> read_setup_page(json::Reader& reader) {
  auto index = json::read_unit_variant(reader, "SetupPages", kSetupPageNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return kAllSetupPages[*index];
}

std::vector<std::string> OrderedStringSet::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for_each([&](const std::string& s) { out.push_back(s); });
  return out;
}

// ---- the record ----

GuiConfig GuiConfig::default_config() {
  GuiConfig config;
  config.language = default_language();
  return config;
}

json::Result<GuiConfig> GuiConfig::deserialize(std::string_view bytes) {
  // Starts from the defaults, so a key absent from the file keeps its default; {"theme":"dark"}
  // sets the theme alone.
  GuiConfig c = default_config();
  json::Reader r(bytes);
  auto done = json::read_record(
      r, "GuiConfig", {},
      json::optional("guiHiddenRepositories",
                     [&](json::Reader& r) { return read_string_set(r, c.gui_hidden_repositories); }),
      json::optional("hideLocalUserPackages", json::into(c.hide_local_user_packages)),
      json::optional("windowSize", [&](json::Reader& r) { return read_window_size(r, c.window_size); }),
      json::optional("fullscreen", json::into(c.fullscreen)), json::optional("language", json::into(c.language)),
      json::optional("theme", json::into(c.theme)), json::optional("backupFormat", json::into(c.backup_format)),
      json::optional("projectSorting", json::into(c.project_sorting)),
      json::optional("releaseChannel", json::into(c.release_channel)),
      json::optional("useQuelbForDizProtocol", json::into(c.use_quelb_for_diz_protocol)),
      json::optional("setupProcessProgress", [&](json::Reader& r) { return read_u32(r, c.setup_process_progress); }),
      json::optional("defaultUnityArguments",
                     [&](json::Reader& r) {
                       // null and [] stay apart: null leaves the optional empty, [] gives a list
                       // without arguments, and serialize writes each back as it was.
                       return json::read_nullable(r, c.default_unity_arguments,
                                                  [](json::Reader& r) -> json::Result<std::vector<std::string>> {
                                                    std::vector<std::string> out;
                                                    auto done = json::into(out)(r);
                                                    if (!done) return std::unexpected(std::move(done.error()));
                                                    return out;
                                                  });
                     }),
      json::optional("logsLevel", [&](json::Reader& r) { return read_log_levels(r, c.logs_level); }),
      json::optional("guiAnimation", json::into(c.gui_animation)),
      json::optional("guiCompact", json::into(c.gui_compact)),
      json::optional("projectViewMode", json::into(c.project_view_mode)),
      json::optional("unityHubAccessMethod",
                     [&](json::Reader& r) -> json::Result<void> {
                       auto index = json::read_unit_variant(r, "UnityHubAccessMethod",
                                                            brumo_vpm::unity_hub::kUnityHubAccessMethodNames);
                       if (!index) return std::unexpected(std::move(index.error()));
                       c.unity_hub_access_method = static_cast<UnityHubAccessMethod>(*index);
                       return {};
                     }),
      json::optional("recentProjectLocations", json::into(c.recent_project_locations)),
      json::optional("excludeVpmPackagesFromBackup", json::into(c.exclude_vpm_packages_from_backup)),
      json::optional("favoriteTemplates", json::into(c.favorite_templates)),
      json::optional("lastUsedTemplate", json::into(c.last_used_template)));
  if (!done) return std::unexpected(std::move(done.error()));
  auto finished = r.finish();
  if (!finished) return std::unexpected(std::move(finished.error()));
  return c;
}

// Needed after deserialize because a key present with an empty string overwrites the default: an
// empty backupFormat becomes "default" again here.
void GuiConfig::fix_defaults() {
  if (language.empty()) language = default_language();
  if (language == "zh_cn") language = "zh_hans";
  if (backup_format.empty()) backup_format = "default";
  if (project_sorting.empty()) project_sorting = "lastModified";
}

// Keys are spelled here and in deserialize separately; a key that differs between them would be
// written but not read back into its field.
std::string GuiConfig::serialize() const {
  json::Writer w(json::Layout::PrettyLf);
  w.begin_object();
  w.key("guiHiddenRepositories");
  w.begin_array();
  gui_hidden_repositories.for_each([&](const std::string& id) { w.string(id); });
  w.end_array();
  w.key("hideLocalUserPackages");
  w.boolean(hide_local_user_packages);
  w.key("windowSize");
  w.begin_object();
  w.key("width");
  w.integer(std::uint64_t{window_size.width});
  w.key("height");
  w.integer(std::uint64_t{window_size.height});
  w.end_object();
  w.key("fullscreen");
  w.boolean(fullscreen);
  w.key("language");
  w.string(language);
  w.key("theme");
  w.string(theme);
  w.key("backupFormat");
  w.string(backup_format);
  w.key("projectSorting");
  w.string(project_sorting);
  w.key("releaseChannel");
  w.string(release_channel);
  w.key("useQuelbForDizProtocol");
  w.boolean(use_quelb_for_diz_protocol);
  w.key("setupProcessProgress");
  w.integer(std::uint64_t{setup_process_progress});
  w.key("defaultUnityArguments");
  if (default_unity_arguments) {
    write_strings(w, *default_unity_arguments);
  } else {
    w.null();
  }
  w.key("logsLevel");
  w.begin_array();
  for (auto level : logs_level) w.string(base::to_string(level));
  w.end_array();
  w.key("guiAnimation");
  w.boolean(gui_animation);
  w.key("guiCompact");
  w.boolean(gui_compact);
  w.key("projectViewMode");
  w.string(project_view_mode);
  w.key("unityHubAccessMethod");
  w.string(to_string(unity_hub_access_method));
  w.key("recentProjectLocations");
  write_strings(w, recent_project_locations);
  w.key("excludeVpmPackagesFromBackup");
  w.boolean(exclude_vpm_packages_from_backup);
  w.key("favoriteTemplates");
  write_strings(w, favorite_templates);
  w.key("lastUsedTemplate");
  if (last_used_template) {
    w.string(*last_used_template);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

// ---- the default language ----

std::string default_language_from(const std::vector<std::string>& preferred) {
  // The first name with a known two-letter head wins, whatever follows it: {"fr_FR",
  // "de_AT.UTF-8"} skips fr and gives "de". A zh name gives "zh_hans" whatever its region, and a
  // list without a match gives "en".
  for (const auto& name : preferred) {
    if (name.size() < 2) continue;
    std::string_view head = std::string_view(name).substr(0, 2);
    if (head == "en" || head == "de" || head == "ja") return std::string(head);
    if (head == "zh") return "zh_hans";
  }
  return "en";
}

std::vector<std::string> preferred_ui_languages() {
  // The POSIX precedence for messages: LC_ALL overrides LC_MESSAGES, which
  // overrides LANG; LANGUAGE (a GNU list of preferences) comes first unless the
  // locale is "C", as gettext does.
  std::vector<std::string> out;
  // Unset and empty look the same to the caller, so an empty LC_ALL falls through to LC_MESSAGES.
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  if (locale != "C" && locale != "POSIX") {
    std::string list = env("LANGUAGE");
    std::string_view rest = list;
    // "de::ja" gives "de" and "ja", since empty items are dropped; at the last item colon is npos,
    // substr takes all that is left and rest becomes empty.
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      if (!item.empty()) out.emplace_back(item);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Comes after the list, so LANGUAGE=ja with LANG=en_US.UTF-8 gives Japanese, and the locale
  // decides only when no list entry is known.
  if (!locale.empty()) out.push_back(locale);
  return out;
}

std::string default_language() { return default_language_from(preferred_ui_languages()); }

// ---- the state ----

GuiConfigState::GuiConfigState(std::shared_ptr<const EnvironmentIo> io, GuiConfig config, fs::path path)
    : io_(std::move(io)), current_(std::make_shared<const Current>(Current{std::move(config), std::move(path)})) {}

namespace {

base::IoResult<std::string> read_whole_file(const EnvironmentIo& io, const fs::path& path) {
  auto file = io.open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return brumo_vpm::utils::read_to_end(**file);
}

// Moves a configuration that could not be used out of the way, to
// "gui-config.json.bak.<n>" with the first n the platform does not refuse.
void back_up_bad_file(const EnvironmentIo& io, const fs::path& path) {
  for (unsigned n = 0;; ++n) {
    fs::path backup = path;
    // replace_extension swaps out ".json" and adds the dot itself, so json is repeated in the new
    // extension.
    backup.replace_extension(fmt::format("json.bak.{}", n));
    auto renamed = io.rename(path, backup);
    if (renamed) return;
    // A taken name moves on to the next n; a source that is gone leaves nothing to keep; other
    // errors are logged and end the attempt.
    if (renamed.error().kind() == base::IoErrorKind::AlreadyExists) continue;
    if (renamed.error().kind() == base::IoErrorKind::NotFound) return;
    base::log_error(kConfigTarget, "Failed to backup old config: {}", renamed.error().message());
    return;
  }
}

}  // namespace

std::shared_ptr<GuiConfigState> GuiConfigState::load(std::shared_ptr<const EnvironmentIo> io) {
  fs::path path;
  if (auto resolved = io->resolve(kGuiConfigPath)) path = std::move(*resolved);

  std::optional<GuiConfig> loaded;
  std::string failure;
  auto bytes = read_whole_file(*io, path);
  if (!bytes) {
    // A missing file is a normal first start and an empty one is treated alike: defaults, with no
    // log entry and no backup.
    if (bytes.error().kind() != base::IoErrorKind::NotFound) failure = bytes.error().message();
  } else if (!bytes->empty()) {
    auto config = GuiConfig::deserialize(*bytes);
    if (config) {
      config->fix_defaults();
      loaded = std::move(*config);
    } else {
      failure = config.error().to_string();
    }
  }
  // Moved aside before the defaults take over, because the next save writes to this same path and
  // would replace the user's file.
  if (!failure.empty()) {
    base::log_error(kConfigTarget, "Failed to load gui-config.json, using default config: {}", failure);
    back_up_bad_file(*io, path);
  }
  if (!loaded) loaded = GuiConfig::default_config();
  return std::shared_ptr<GuiConfigState>(new GuiConfigState(std::move(io), std::move(*loaded), std::move(path)));
}

GuiConfigMutRef GuiConfigState::load_mut() {
  // Locked before the copy is made: an edit that waited here starts from what the earlier one
  // saved. With the order reversed it could copy the old settings, and its save would undo the
  // earlier edit.
  edit_lock_.acquire();
  auto current = get();
  return GuiConfigMutRef(this, current->config, current->path);
}

GuiConfigMutRef::GuiConfigMutRef(GuiConfigMutRef&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), config_(std::move(other.config_)), path_(std::move(other.path_)) {}

GuiConfigMutRef::~GuiConfigMutRef() { release(); }

void GuiConfigMutRef::release() {
  // state_ is nulled before the release, so the destructor that runs after a save, or on a
  // moved-from ref, does not release a second time.
  if (state_ != nullptr) std::exchange(state_, nullptr)->edit_lock_.release();
}

// Uses up the ref whether it succeeds or fails: after an error the edits are not published and a
// new load_mut is needed. state_ must still be set, so a moved-from or already saved ref cannot be
// saved.
base::IoResult<void> GuiConfigMutRef::save() && {
  // Runs at each return, the failed ones included, and after the store below, so the next editor
  // finds the new snapshot.
  struct Release {
    GuiConfigMutRef* self;
    ~Release() { self->release(); }
  } release{this};
  std::string bytes = config_.serialize();
  const EnvironmentIo& io = *state_->io_;
  if (auto folder = path_.parent_path(); !folder.empty()) {
    auto created = io.create_dir_all(folder);
    if (!created) return created;
  }
  auto written = io.write_atomic(path_, bytes, base::FileSecrecy::Ordinary);
  // Returning before the store keeps memory in step with the disk: a failed write leaves readers
  // the old settings.
  if (!written) return written;
  // config_ can be moved from as its bytes are already written; a reader still holding the earlier
  // snapshot keeps it unchanged.
  state_->current_.store(
      std::make_shared<const GuiConfigState::Current>(GuiConfigState::Current{std::move(config_), path_}));
  return {};
}

}  // namespace quelb::state
