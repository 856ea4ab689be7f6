#include "app/commands/environment_projects.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/records_environment.hpp"
#include "app/commands/records_projects.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/trash.hpp"
#include "app/project_files/copy_project.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/utils/leftover_files.hpp"

namespace quelb::commands {

namespace {

namespace fs = std::filesystem;
using brumo_vpm::diz_db::DizDatabaseConnection;
using brumo_vpm::diz_db::ProjectRecord;
using brumo_vpm::diz_db::RealProjectInformation;
using brumo_vpm::io::DefaultEnvironmentIo;
using utils::kProjectsLogTarget;

constexpr std::string_view kInProgressEvent = "projects-update-in-progress";
constexpr std::string_view kUpdatedEvent = "projects-updated";

std::shared_ptr<DefaultEnvironmentIo> shared_io(const CommandContext& context) {
  auto io = context.states.find<DefaultEnvironmentIo>();
  if (!io) throw MissingState(context.missing_state_text("io"));
  return io;
}

// The settings for editing and the database, taken in this order, with the
// projects listed only in settings.json moved into the database.
struct OpenProjectList {
  state::SettingsMutRef settings;
  DizDatabaseConnection connection;
};

std::expected<OpenProjectList, CommandError> open_project_list(state::SettingsState& state,
                                                               const DefaultEnvironmentIo& io) {
  auto settings = state.load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  if (auto prepared = brumo_vpm::diz_db::prepare_project_list(*connection, settings->settings().vpm); !prepared) {
    return std::unexpected(CommandError::from_error(prepared.error()));
  }
  return OpenProjectList{std::move(*settings), std::move(*connection)};
}

std::expected<OpenProjectList, CommandError> open_project_list(const CommandContext& context,
                                                               const DefaultEnvironmentIo& io) {
  return open_project_list(context.state<state::SettingsState>("settings"), io);
}

// Adds a new copy or creation to the opened list and writes the database:
// listed from then on, for the database is the list; the settings' copy of
// it catches up with the next list request when it cannot be written now.
std::expected<void, CommandError> add_new_project(OpenProjectList& list, const DefaultEnvironmentIo& io,
                                                  std::string_view folder) {
  auto project = load_project(folder);
  if (!project) return std::unexpected(std::move(project.error()));
  if (auto added = brumo_vpm::diz_db::add_project(list.connection, *project); !added) {
    return std::unexpected(CommandError::from_error(added.error()));
  }
  if (auto saved = list.connection.save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  brumo_vpm::diz_db::sync_user_projects_to_settings(list.connection, list.settings.settings().vpm);
  if (auto saved = std::move(list.settings).save(); !saved) {
    base::log_error(kProjectsLogTarget, "the project {} is listed, but settings.json could not be written: {}", folder,
                    saved.error().describe());
  }
  return {};
}

// Writes the database, then the settings' project list rewritten from it.
std::expected<void, CommandError> save_project_list(OpenProjectList& list, const DefaultEnvironmentIo& io) {
  if (auto saved = list.connection.save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  brumo_vpm::diz_db::sync_user_projects_to_settings(list.connection, list.settings.settings().vpm);
  if (auto saved = std::move(list.settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  return {};
}

// ---- The list ----

UiProject ui_project(const ProjectRecord& record) {
  UiProject project;
  project.path = std::string(*record.path());
  // A path without a last component (a root) is named by itself.
  project.name = std::string(record.name().value_or(project.path));
  project.project_type = record.project_type();
  const auto version = record.unity_version();
  project.unity = version ? version->to_string() : "unknown";
  if (auto revision = record.unity_revision()) project.unity_revision = std::string(*revision);
  if (auto modified = record.last_modified()) project.last_modified = unix_millis(modified->ticks());
  if (auto created = record.created_at()) project.created_at = unix_millis(created->ticks());
  project.favorite = record.favorite();
  std::error_code ignored;
  project.is_exists = fs::is_directory(base::paths::from_utf8(project.path), ignored);
  project.is_valid = record.is_valid();
  return project;
}

CommandResult environment_projects(CommandContext& context) {
  const auto io = shared_io(context);
  auto list = open_project_list(context, *io);
  if (!list) return std::unexpected(std::move(list.error()));
  // Both files are written on every call, changed or not.
  if (auto saved = save_project_list(*list, *io); !saved) return std::unexpected(std::move(saved.error()));
  base::log_info(kProjectsLogTarget, "fetching projects");
  auto records = brumo_vpm::diz_db::get_projects(list->connection);
  std::erase_if(records, [](const ProjectRecord& record) { return !record.path(); });

  std::vector<std::string> paths;
  paths.reserve(records.size());
  for (const auto& record : records) paths.emplace_back(*record.path());
  context.state<project_list::ProjectListRefresh>("app").start(std::move(paths), io,
                                                               project_list_events(context.events));

  std::vector<UiProject> projects;
  projects.reserve(records.size());
  for (const auto& record : records) projects.push_back(ui_project(record));
  return Json{to_json(projects)};
}

// ---- Adding ----

// Path components as the picker compares them: empty and "." steps do not
// count, every other component matches exactly.
std::vector<std::string_view> path_steps(std::string_view path) {
  std::vector<std::string_view> steps;
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto step = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!step.empty() && step != ".") steps.push_back(step);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return steps;
}

bool same_project_path(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && path_steps(a) == path_steps(b);
}

CommandResult environment_add_project_with_picker(CommandContext& context) {
  const auto chosen = platform::dialogs()->pick_folders({});
  if (chosen.empty()) return Json::string(to_string(AddWithPickerResult::NoFolderSelected));

  std::vector<fs::path> folders;
  for (const auto& folder : chosen) {
    // A path that is not text cannot be stored; it is left out.
    if (base::paths::to_utf8(folder)) folders.push_back(folder);
  }

  std::vector<std::optional<brumo_vpm::unity_project::UnityProject>> loaded(folders.size());
  std::atomic<bool> failed = false;
  std::mutex error_mutex;
  std::optional<base::IoError> first_error;
  std::stop_source stop_loads;
  (void)base::tasks::fan_out(base::tasks::shared_pool(), folders.size(),
                             {.max_in_flight = 8, .stop = stop_loads.get_token()}, [&](std::size_t index) {
                               auto project = brumo_vpm::unity_project::UnityProject::load(folders[index]);
                               if (project) {
                                 loaded[index] = std::move(*project);
                                 return;
                               }
                               std::lock_guard lock(error_mutex);
                               if (!first_error) first_error = project.error();
                               failed = true;
                               stop_loads.request_stop();
                             });
  if (failed) {
    base::log_with_toast(base::LogLevel::Error, kProjectsLogTarget, base::Toast::No, "Error loading project: {}",
                         first_error->describe());
    return Json::string(to_string(AddWithPickerResult::InvalidSelection));
  }

  const auto io = shared_io(context);
  auto list = open_project_list(context, *io);
  if (!list) return std::unexpected(std::move(list.error()));
  for (const auto& record : brumo_vpm::diz_db::get_projects(list->connection)) {
    const auto path = record.path();
    if (!path) continue;
    for (const auto& folder : folders) {
      if (same_project_path(*path, base::paths::to_utf8_lossy(folder))) {
        return Json::string(to_string(AddWithPickerResult::AlreadyAdded));
      }
    }
  }
  for (const auto& project : loaded) {
    if (auto added = brumo_vpm::diz_db::add_project(list->connection, *project); !added) {
      return std::unexpected(CommandError::from_error(added.error()));
    }
  }
  if (auto saved = save_project_list(*list, *io); !saved) return std::unexpected(std::move(saved.error()));
  return Json::string(to_string(AddWithPickerResult::Successful));
}

// ---- Removing and marking ----

CommandResult environment_remove_project_by_path(CommandContext& context) {
  const auto io = shared_io(context);
  auto list = open_project_list(context, *io);
  if (!list) return std::unexpected(std::move(list.error()));
  auto project = brumo_vpm::diz_db::get_project(list->connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return std::unexpected(CommandError::unrecoverable("project not found"));
  brumo_vpm::diz_db::remove_project(list->connection, **project);
  if (auto saved = save_project_list(*list, *io); !saved) return std::unexpected(std::move(saved.error()));
  if (!context.args.boolean("directory")) return Json::null();

  const std::string path(*(*project)->path());
  base::log_info(kProjectsLogTarget, "removing project directory: {}", path);
  if (auto trashed = platform::move_to_trash(base::paths::from_utf8(path)); !trashed) {
    // The project is off the list either way; the user must learn that its
    // folder was not moved and is still on disk.
    base::log_with_toast(base::LogLevel::Error, kProjectsLogTarget, base::Toast::Yes,
                         "failed to remove project directory: {}", trashed.error().describe());
  } else {
    base::log_info(kProjectsLogTarget, "removed project directory: {}", path);
  }
  return Json::null();
}

CommandResult environment_set_favorite_project(CommandContext& context) {
  const auto& io = context.state<DefaultEnvironmentIo>("io");
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  auto project = brumo_vpm::diz_db::get_project(*connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return std::unexpected(CommandError::unrecoverable("project not found"));
  (*project)->set_favorite(context.args.boolean("favorite"));
  if (auto updated = brumo_vpm::diz_db::update_project(*connection, **project); !updated) {
    return std::unexpected(CommandError::from_error(updated.error()));
  }
  if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  return Json::null();
}

// ---- Copying ----

constexpr std::string_view kNoTargetFolder = "failed to create a new folder for migration";

// The refusal names its cause: a full disk or a folder the user may not
// write to is theirs to mend.
CommandError no_target_folder(const base::IoError& cause) {
  return CommandError::unrecoverable(fmt::format("{}: {}", kNoTargetFolder, cause.message()));
}

// The copy is made in `target`'s temporary folder and named as the target
// only once whole; the folder goes with `target` when the copy fails or stops.
CommandResult copy_project_task(const CommandContext& context, const fs::path& source,
                                brumo_vpm::io::TemporaryEntry& target, async_command::Context& stream) {
  const std::string source_text = base::paths::to_utf8_lossy(source);
  const std::string target_text = base::paths::to_utf8_lossy(target.final_path());
  base::log_info(kProjectsLogTarget, "copying project for migration: {} -> {}", source_text, target_text);
  // One report per folder and file, in order, from the copying threads; a
  // page that is gone does not stop the copy.
  auto progress = [&stream](const utils::FileCopyProgress& done) {
    (void)stream.emit_progress(async_command::FileCopyProgress{done.total, done.proceed, done.last_proceed}.to_json());
  };
  if (auto copied = utils::copy_project(source, target.path(), progress, {.stop = stream.stop_token()}); !copied) {
    if (stream.stopped()) return std::unexpected(CommandError::cancelled());
    return std::unexpected(CommandError::from_error(copied.error()));
  }
  // Cancelled as the last file landed: the front end has been told the copy
  // is off, so it must not turn up.
  if (stream.stopped()) return std::unexpected(CommandError::cancelled());
  // Until it is listed, a start after a kill lists it.
  if (auto named = target.take_final_name(brumo_vpm::utils::kAddToProjectList); !named) {
    return std::unexpected(CommandError::from_error(named.error()));
  }
  base::log_info(kProjectsLogTarget, "copied project for migration. adding to project list");

  // A copy that cannot be listed goes again, so that a failure leaves the
  // state before it.
  auto listed = [&]() -> CommandResult {
    const auto io = shared_io(context);
    auto list = open_project_list(context, *io);
    if (!list) return std::unexpected(std::move(list.error()));
    if (auto added = add_new_project(*list, *io, target_text); !added) return std::unexpected(std::move(added.error()));
    return Json::string(target_text);
  }();
  if (!listed) {
    if (auto removed = target.discard(); !removed) {
      base::log_warn(kProjectsLogTarget, "could not remove the copy that was not listed: {}",
                     removed.error().message());
    }
    return listed;
  }
  target.release();
  return listed;
}

// A cancel that comes in before the copy starts drops the step, and its
// temporary folder with it.
CommandResult start_copy(CommandContext& context, fs::path source, brumo_vpm::io::TemporaryEntry target) {
  return async_command::run(
      context, async_command::Step::next([&context, source = std::move(source), target = std::move(target)](
                                             async_command::Context& stream) mutable -> CommandResult {
        return copy_project_task(context, source, target, stream);
      }));
}

CommandResult environment_copy_project(CommandContext& context) {
  const fs::path target = base::paths::from_utf8(context.args.string("newPath"));
  auto entry = utils::create_copy_target(*shared_io(context), target);
  if (!entry) return async_command::run(context, std::unexpected(no_target_folder(entry.error())));
  return start_copy(context, base::paths::from_utf8(context.args.string("sourcePath")), std::move(*entry));
}

CommandResult environment_copy_project_for_migration(CommandContext& context) {
  const fs::path source = base::paths::from_utf8(context.args.string("sourcePath"));
  auto entry = utils::create_migration_target(*shared_io(context), source);
  if (!entry) return async_command::run(context, std::unexpected(no_target_folder(entry.error())));
  return start_copy(context, source, std::move(*entry));
}

}  // namespace

std::expected<void, CommandError> list_project_left_unlisted(state::SettingsState& settings,
                                                             const DefaultEnvironmentIo& io, const fs::path& folder) {
  const std::string path = base::paths::to_utf8_lossy(folder);
  auto list = open_project_list(settings, io);
  if (!list) return std::unexpected(std::move(list.error()));
  auto listed = brumo_vpm::diz_db::get_project(list->connection, path);
  if (!listed) return std::unexpected(CommandError::from_error(listed.error()));
  if (*listed) return {};
  return add_new_project(*list, io, path);
}

// ---- Dates, and what the refreshes report ----

std::int64_t unix_millis(std::int64_t ticks) {
  // Signed throughout, so a date before 1970 comes out negative instead of
  // wrapping round to a date far in the future.
  return ticks / litedb::bson::DateTime::kTicksPerMillisecond -
         litedb::bson::DateTime::kUnixEpochTicks / litedb::bson::DateTime::kTicksPerMillisecond;
}

namespace {

// What the front end is told of one project read again.
std::string updated_event(const RealProjectInformation& info) {
  if (!info.loaded) {
    return to_json(
        UiUpdatedRealProjectInfo{info.path, brumo_vpm::unity_project::ProjectType::Unknown, "", std::nullopt, false});
  }
  return to_json(UiUpdatedRealProjectInfo{info.path, info.loaded->project_type, info.loaded->unity_version.to_string(),
                                          info.loaded->unity_revision, true});
}

}  // namespace

project_list::Listener project_list_events(EventHub& events) {
  return {
      .in_progress = [&events](bool reading) { (void)events.emit(kInProgressEvent, reading ? "true" : "false"); },
      .updated =
          [&events](const RealProjectInformation& info) { (void)events.emit(kUpdatedEvent, updated_event(info)); },
  };
}

void register_environment_projects(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_projects", &environment_projects);
  dispatcher.register_handler("environment_add_project_with_picker", &environment_add_project_with_picker);
  dispatcher.register_handler("environment_remove_project_by_path", &environment_remove_project_by_path);
  dispatcher.register_handler("environment_set_favorite_project", &environment_set_favorite_project);
  dispatcher.register_handler("environment_copy_project", &environment_copy_project);
  dispatcher.register_handler("environment_copy_project_for_migration", &environment_copy_project_for_migration);
}

}  // namespace quelb::commands
