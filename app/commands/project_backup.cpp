#include "app/commands/project_backup.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "app/backup/backup.hpp"
#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/project_unity.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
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
};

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
  auto archived = backup::create_backup_archive(*task.data, task.project, task.backup_folder / archive_name,
                                                task.exclude_vpm_packages, zip);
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
