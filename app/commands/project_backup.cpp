#include "app/commands/project_backup.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "app/backup/backup.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/environment_packages.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/project_unity.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

namespace {

namespace fs = std::filesystem;

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The last component of the project folder, a trailing separator ignored.
std::string folder_name(const fs::path& project) {
  return base::paths::to_utf8_lossy(base::paths::lexically_folder(project).filename());
}

struct BackupTask {
  std::shared_ptr<const brumo_vpm::io::DefaultEnvironmentIo> data;
  fs::path project;
  fs::path backup_folder;
  std::string format;  // lower-cased
  bool exclude_vpm_packages = false;
  // What tells which packages a repository gives back, when they are left out.
  std::shared_ptr<state::SettingsState> settings;
  std::shared_ptr<state::PackagesState> packages;
  std::shared_ptr<const brumo_vpm::http::HttpClient> http;
  EventHub* events = nullptr;
};

// The packages the user's repositories and user packages offer, as the
// project page shows them; null, with a Warn line, when they cannot be read:
// the backup then keeps every package, none of which it could tell can be
// had again.
state::PackagesState::Shared packages_to_give_back(const BackupTask& task) {
  auto settings = task.settings->load(*task.data);
  if (!settings) {
    base::log_warn(kProjectCommandsTarget, "the backup keeps every package: the settings could not be read: {}",
                   settings.error().message());
    return nullptr;
  }
  auto packages = task.packages->load((*settings)->settings, task.data, task.http, packages_front_end(*task.events));
  if (!packages) {
    base::log_warn(kProjectCommandsTarget, "the backup keeps every package: the repositories could not be read: {}",
                   packages.error().message());
    return nullptr;
  }
  return std::move(*packages);
}

CommandResult run_backup(const BackupTask& task, async_command::Context& stream) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string name = folder_name(task.project);
  if (name.empty()) return std::unexpected(CommandError::unrecoverable("the project folder has no name to back up as"));
  const std::string archive_name = backup::archive_file_name(name, local);

  if (auto created = create_dir_with_localized_error(task.backup_folder); !created) {
    return std::unexpected(std::move(created.error()));
  }
  base::log_info(kProjectCommandsTarget, "backup project: {} with {}", name, task.format);
  const auto started = std::chrono::steady_clock::now();
  const backup::BackupFormat format = backup::backup_format(task.format);

  compressor::ZipOptions zip;
  zip.method = format.method;
  zip.option = format.option;
  zip.stop = stream.stop_token();
  // One report per folder and file, each sent; a report the front end cannot
  // take is dropped.
  zip.progress = [&stream](const utils::FileCopyProgress& progress) {
    (void)stream.emit_progress(
        async_command::FileCopyProgress{progress.total, progress.proceed, progress.last_proceed}.to_json());
  };
  // The compressor writes under a temporary name and removes it on failure or
  // stop, so nothing needs removing here; an archive of the same name that
  // was already there is refused and left alone.
  const auto packages = task.exclude_vpm_packages ? packages_to_give_back(task) : nullptr;
  auto archived = backup::create_backup_archive(*task.data, task.project, task.backup_folder / archive_name,
                                                packages ? packages->collection.get() : nullptr, zip);
  if (!archived) {
    if (stream.stopped()) return std::unexpected(CommandError::cancelled());
    return std::unexpected(from_backup_error(archived.error()));
  }
  base::log_info(kProjectCommandsTarget, "backup finished in {}",
                 backup::format_duration(std::chrono::steady_clock::now() - started));
  return Json::null();
}

CommandResult project_create_backup(CommandContext& context) {
  BackupTask task;
  task.project = base::paths::from_utf8(context.args.string("projectPath"));
  {
    auto config = context.state<state::GuiConfigState>("config").get();
    task.format = ascii_lower(config->config.backup_format);
    task.exclude_vpm_packages = config->config.exclude_vpm_packages_from_backup;
  }
  auto& io = context.state<brumo_vpm::io::DefaultEnvironmentIo>("io");
  task.data = context.states.find<brumo_vpm::io::DefaultEnvironmentIo>();
  if (task.exclude_vpm_packages) {
    task.settings = context.shared_state<state::SettingsState>("settings");
    task.packages = context.shared_state<state::PackagesState>("packages");
    task.http = context.shared_state<brumo_vpm::http::HttpClient>("http");
    task.events = &context.events;
  }
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return async_command::run(context, std::unexpected(CommandError::from_error(settings.error())));
  auto folder = utils::default_project_backup_path(*settings);
  if (!folder) return async_command::run(context, std::unexpected(CommandError::from_error(folder.error())));
  task.backup_folder = base::paths::from_utf8(*folder);
  if (auto saved = std::move(*settings).maybe_save(); !saved) {
    return async_command::run(context, std::unexpected(CommandError::from_error(saved.error())));
  }
  return async_command::run(
      context, async_command::Step::next([task = std::move(task)](async_command::Context& stream) -> CommandResult {
        return run_backup(task, stream);
      }));
}

}  // namespace

CommandError from_backup_error(const compressor::CompressorError& error) {
  using Kind = compressor::CompressorError::Kind;
  if (error.kind() == Kind::Io || error.kind() == Kind::Zip) return CommandError::from_error(error.error());
  return CommandError::unrecoverable(error.error().message());
}

void register_project_backup(Dispatcher& dispatcher) {
  dispatcher.register_handler("project_create_backup", &project_create_backup);
}

}  // namespace quelb::commands
