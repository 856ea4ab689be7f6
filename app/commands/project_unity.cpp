#include "app/commands/project_unity.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/platform/file_lock.hpp"
#include "app/state/config.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

namespace {

using brumo_vpm::diz_db::DizDatabaseConnection;
using brumo_vpm::io::DefaultEnvironmentIo;

Json string_list(const std::vector<std::string>& items) {
  boost::json::array array;
  for (const auto& item : items) array.emplace_back(item);
  return Json::from(boost::json::value(std::move(array)));
}

// Reads one setting of the project's record; null when the project is not
// stored or has none.
template <class Read>
CommandResult get_setting(CommandContext& context, Read read) {
  auto connection = DizDatabaseConnection::connect(context.state<DefaultEnvironmentIo>("io"));
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  auto project = brumo_vpm::diz_db::get_project(*connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return Json::null();
  return read(**project);
}

// Changes one setting of the project's record and saves; false, and nothing
// written, when the project is not stored.
template <class Change>
CommandResult set_setting(CommandContext& context, Change change) {
  auto& io = context.state<DefaultEnvironmentIo>("io");
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  auto project = brumo_vpm::diz_db::get_project(*connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return Json::boolean(false);
  change(**project);
  if (auto updated = brumo_vpm::diz_db::update_project(*connection, **project); !updated) {
    return std::unexpected(CommandError::from_error(updated.error()));
  }
  if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  return Json::boolean(true);
}

CommandResult get_unity_path(CommandContext& context) {
  return get_setting(context, [](const brumo_vpm::diz_db::ProjectRecord& record) {
    auto path = record.unity_path();
    return path ? Json::string(*path) : Json::null();
  });
}

CommandResult set_unity_path(CommandContext& context) {
  auto path = context.args.optional_string("unityPath");
  return set_setting(context, [&path](brumo_vpm::diz_db::ProjectRecord& record) {
    if (path) {
      record.set_unity_path(*path);
    } else {
      record.clear_unity_path();
    }
  });
}

CommandResult get_custom_unity_args(CommandContext& context) {
  return get_setting(context, [](const brumo_vpm::diz_db::ProjectRecord& record) {
    auto args = record.custom_unity_args();
    return args ? string_list(*args) : Json::null();
  });
}

CommandResult set_custom_unity_args(CommandContext& context) {
  auto args = context.args.optional_strings("args");
  return set_setting(context, [&args](brumo_vpm::diz_db::ProjectRecord& record) {
    if (args) {
      record.set_custom_unity_args(*args);
    } else {
      record.clear_custom_unity_args();
    }
  });
}

// Started directly, never through a shell, with nothing on its standard input
// and in a session of its own; a background thread reaps it whenever it ends.
void launch_unity_detached(const std::string& project_path, const std::string& unity_path,
                           const std::optional<std::vector<std::string>>& args) {
  std::vector<std::string> argv = {"-projectPath", project_path};
  if (args) argv.insert(argv.end(), args->begin(), args->end());
  auto child = base::process::spawn(base::paths::from_utf8(unity_path), argv);
  if (!child) {
    base::log_error(kProjectCommandsTarget, "Launching Unity: {}", child.error().describe());
    return;
  }
  base::process::reap_in_background(child->pid, [](base::IoResult<base::process::ExitStatus> status) {
    if (!status) {
      base::log_error(kProjectCommandsTarget, "Launching Unity: {}", status.error().describe());
    } else if (!status->success()) {
      base::log_error(kProjectCommandsTarget, "Launching Unity: Unity exited with status: {}",
                      base::process::describe(*status));
    }
  });
}

CommandResult open_unity(CommandContext& context) {
  const std::string project_path = context.args.string("projectPath");
  const std::string unity_path = context.args.string("unityPath");
  if (is_unity_running_on_project(project_path)) return Json::boolean(false);

  std::optional<std::vector<std::string>> args;
  {
    auto& io = context.state<DefaultEnvironmentIo>("io");
    auto connection = DizDatabaseConnection::connect(io);
    if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
    auto project = brumo_vpm::diz_db::get_project(*connection, project_path);
    if (!project) return std::unexpected(CommandError::from_error(project.error()));
    if (*project) args = (*project)->custom_unity_args();
    if (auto touched = brumo_vpm::diz_db::update_project_last_modified(*connection, project_path); !touched) {
      return std::unexpected(CommandError::from_error(touched.error()));
    }
    if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  }
  if (!args) args = context.state<state::GuiConfigState>("config").get()->config.default_unity_arguments;
  launch_unity_detached(project_path, unity_path, args);
  return Json::boolean(true);
}

CommandResult is_unity_launching(CommandContext& context) {
  return Json::boolean(is_unity_running_on_project(context.args.string("projectPath")));
}

}  // namespace

bool is_unity_running_on_project(std::string_view project_path) {
  auto held = platform::test_file_lock(base::paths::from_utf8(project_path) / "Temp" / "UnityLockFile");
  return held && *held;
}

void register_project_unity(Dispatcher& dispatcher) {
  dispatcher.register_handler("project_get_unity_path", &get_unity_path);
  dispatcher.register_handler("project_set_unity_path", &set_unity_path);
  dispatcher.register_handler("project_get_custom_unity_args", &get_custom_unity_args);
  dispatcher.register_handler("project_set_custom_unity_args", &set_custom_unity_args);
  dispatcher.register_handler("project_open_unity", &open_unity);
  dispatcher.register_handler("project_is_unity_launching", &is_unity_launching);
}

}  // namespace quelb::commands
