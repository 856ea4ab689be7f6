#include "app/commands/command_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "app/state/config.hpp"
#include "base/log.hpp"
#include "core/unity_hub/access_method.hpp"

namespace quelb::commands {

namespace {

constexpr std::string_view kOpenOptionNames[] = {"ErrorIfNotExists", "CreateFolderIfNotExists",
                                                 "OpenParentIfNotExists"};

}  // namespace

const EnumNames kSetupPages{"SetupPages", state::kSetupPageNames};
const EnumNames kLogLevels{"LogLevel", base::kLogLevelNames};
const EnumNames kUnityHubAccessMethods{"UnityHubAccessMethod", brumo_vpm::unity_hub::kUnityHubAccessMethodNames};
const EnumNames kOpenOptions{"OpenOptions", kOpenOptionNames};

CommandSpec command(std::string_view name, RunMode mode, std::initializer_list<Param> params) {
  if (params.size() > CommandSpec::kMaxParams) throw std::logic_error("command with too many parameters");
  CommandSpec row{name, mode};
  std::copy(params.begin(), params.end(), row.param_storage.begin());
  row.param_count = params.size();
  return row;
}

namespace {

// HOW TO ADD A COMMAND
//
// 1. Add its row here: the exact name the front end calls, how it runs, and
//    its arguments in the order the handler declares them, keys in lower
//    camel case. The row alone makes the name known and its arguments
//    checked; until a handler is registered the call answers
//    "command not available yet: {name}". The build writes the page's
//    function for it from the row (command_client.hpp): `commands.<name in
//    lower camel case>({ <key>: <value>, ... })`, which takes each argument
//    by its key, as the handler reads it.
// 2. Write the handler in the file of its command group under app/commands/
//    (environment_*, project_*, util_*, deep_link_*), as a function
//      CommandResult handler(CommandContext& context)
//    that reads context.args by key, takes the state objects it needs from
//    context.states, and answers JSON text (Json) or a CommandError built by
//    one of its constructors, which logs it once. Never log the failure again.
// 3. Register it from the group's registration function, which start-up calls:
//      dispatcher.register_handler("project_details", &project_details);
// 4. Give its answer a type in CommandAnswers of frontend/src/lib/bindings-types.ts
//    (a Streamed one also its progress and result in StreamedCommands): the
//    page's build fails until both name the same commands as this table.
//
// Spawned and Streamed handlers run on the worker pool and may block; Sync
// handlers run on the thread that delivers the call and must stay short.
// A handler that opens a file or folder dialog (platform::dialogs()) is a
// Dialog one: it waits for a person, and must not hold a worker meanwhile.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> rows = {
      command("environment_language", RunMode::Spawned, {}),
      command("environment_set_language", RunMode::Spawned, {{"language", ArgKind::String}}),
      command("environment_theme", RunMode::Spawned, {}),
      command("environment_set_theme", RunMode::Spawned, {{"theme", ArgKind::String}}),
      command("environment_get_project_sorting", RunMode::Spawned, {}),
      command("environment_set_project_sorting", RunMode::Spawned, {{"sorting", ArgKind::String}}),
      command("environment_get_finished_setup_pages", RunMode::Spawned, {}),
      command("environment_finished_setup_page", RunMode::Spawned, {{"page", ArgKind::EnumName, &kSetupPages}}),
      command("environment_clear_setup_process", RunMode::Spawned, {}),
      command("environment_logs_level", RunMode::Spawned, {}),
      command("environment_set_logs_level", RunMode::Spawned, {{"logsLevel", ArgKind::EnumNameList, &kLogLevels}}),
      command("environment_gui_animation", RunMode::Spawned, {}),
      command("environment_set_gui_animation", RunMode::Spawned, {{"guiAnimation", ArgKind::Bool}}),
      command("environment_gui_compact", RunMode::Spawned, {}),
      command("environment_set_gui_compact", RunMode::Spawned, {{"guiCompact", ArgKind::Bool}}),
      command("environment_project_view_mode", RunMode::Spawned, {}),
      command("environment_set_project_view_mode", RunMode::Spawned, {{"projectViewMode", ArgKind::String}}),
      command("environment_set_unity_hub_access_method", RunMode::Spawned,
              {{"unityHubAccessMethod", ArgKind::EnumName, &kUnityHubAccessMethods}}),
      command("environment_set_template_favorite", RunMode::Spawned,
              {{"templateId", ArgKind::String}, {"favorite", ArgKind::Bool}}),
      command("environment_projects", RunMode::Spawned, {}),
      command("environment_add_project_with_picker", RunMode::Dialog, {}),
      command("environment_remove_project_by_path", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"directory", ArgKind::Bool}}),
      command("environment_copy_project_for_migration", RunMode::Streamed,
              {{"channel", ArgKind::String}, {"sourcePath", ArgKind::String}}),
      command("environment_copy_project", RunMode::Streamed,
              {{"channel", ArgKind::String}, {"sourcePath", ArgKind::String}, {"newPath", ArgKind::String}}),
      command("environment_set_favorite_project", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"favorite", ArgKind::Bool}}),
      command("environment_project_creation_information", RunMode::Spawned, {}),
      command("environment_check_project_name", RunMode::Spawned,
              {{"basePath", ArgKind::String}, {"projectName", ArgKind::String}}),
      command("environment_create_project", RunMode::Spawned,
              {{"basePath", ArgKind::String},
               {"projectName", ArgKind::String},
               {"templateId", ArgKind::String},
               {"templateVersion", ArgKind::U32},
               {"unityVersion", ArgKind::String}}),
      command("environment_refetch_packages", RunMode::Spawned, {}),
      command("environment_packages", RunMode::Spawned, {}),
      command("environment_repositories_info", RunMode::Spawned, {}),
      command("environment_hide_repository", RunMode::Spawned, {{"repository", ArgKind::String}}),
      command("environment_show_repository", RunMode::Spawned, {{"repository", ArgKind::String}}),
      command("environment_set_hide_local_user_packages", RunMode::Spawned, {{"value", ArgKind::Bool}}),
      command("environment_download_repository", RunMode::Spawned,
              {{"url", ArgKind::String}, {"headers", ArgKind::StringMap}}),
      command("environment_add_repository", RunMode::Spawned,
              {{"url", ArgKind::String}, {"headers", ArgKind::StringMap}}),
      command("environment_remove_repository", RunMode::Spawned,
              {{"index", ArgKind::U64}, {"expectedId", ArgKind::String}}),
      command("environment_reorder_repositories", RunMode::Spawned, {{"repos", ArgKind::UserRepositoryRefList}}),
      command("environment_import_repository_pick", RunMode::Dialog, {}),
      command("environment_import_download_repositories", RunMode::Streamed,
              {{"channel", ArgKind::String}, {"repositories", ArgKind::RepositoryDescriptorList}}),
      command("environment_import_add_repositories", RunMode::Spawned,
              {{"repositories", ArgKind::RepositoryDescriptorList}}),
      command("environment_export_repositories", RunMode::Dialog, {}),
      command("environment_clear_package_cache", RunMode::Spawned, {}),
      command("environment_get_user_packages", RunMode::Spawned, {}),
      command("environment_add_user_package_with_picker", RunMode::Dialog, {}),
      command("environment_remove_user_packages", RunMode::Spawned, {{"path", ArgKind::String}}),
      command("environment_unity_versions", RunMode::Spawned, {}),
      command("environment_get_settings", RunMode::Spawned, {}),
      command("environment_pick_unity_hub", RunMode::Dialog, {}),
      command("environment_pick_unity", RunMode::Dialog, {}),
      command("environment_pick_project_default_path", RunMode::Dialog, {}),
      command("environment_pick_project_backup_path", RunMode::Dialog, {}),
      command("environment_set_show_prerelease_packages", RunMode::Spawned, {{"value", ArgKind::Bool}}),
      command("environment_set_backup_format", RunMode::Spawned, {{"backupFormat", ArgKind::String}}),
      command("environment_set_exclude_vpm_packages_from_backup", RunMode::Spawned,
              {{"excludeVpmPackagesFromBackup", ArgKind::Bool}}),
      command("environment_set_release_channel", RunMode::Spawned, {{"releaseChannel", ArgKind::String}}),
      command("environment_set_use_quelb_for_diz_protocol", RunMode::Spawned,
              {{"useQuelbForDizProtocol", ArgKind::Bool}}),
      command("environment_get_default_unity_arguments", RunMode::Spawned, {}),
      command("environment_set_default_unity_arguments", RunMode::Spawned,
              {{"defaultUnityArguments", ArgKind::OptionalStringList}}),
      command("environment_export_template", RunMode::Dialog, {{"id", ArgKind::String}}),
      command("environment_get_quelb_template", RunMode::Spawned, {{"id", ArgKind::String}}),
      command("environment_pick_unity_packages", RunMode::Dialog, {}),
      command("environment_pick_unity_package", RunMode::Dialog, {{"current", ArgKind::String}}),
      command("environment_save_template", RunMode::Spawned,
              {{"id", ArgKind::OptionalString},
               {"base", ArgKind::String},
               {"name", ArgKind::String},
               {"unityRange", ArgKind::String},
               {"vpmPackages", ArgKind::StringPairList},
               {"unityPackages", ArgKind::StringList}}),
      command("environment_remove_template", RunMode::Spawned, {{"id", ArgKind::String}}),
      command("environment_import_template", RunMode::Dialog, {}),
      command("environment_import_template_override", RunMode::Spawned,
              {{"importOverride", ArgKind::ImportDuplicatedList}}),
      command("environment_update_unity_paths_from_unity_hub", RunMode::Spawned, {}),
      command("environment_is_loading_from_unity_hub_in_progress", RunMode::Spawned, {}),
      command("environment_wait_for_unity_hub_update", RunMode::Spawned, {}),
      command("project_details", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_install_packages", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"installs", ArgKind::StringPairList}}),
      command("project_reinstall_packages", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"packageIds", ArgKind::StringList}}),
      command("project_resolve", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_remove_packages", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"names", ArgKind::StringList}}),
      command("project_apply_pending_changes", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"changesVersion", ArgKind::U32}}),
      command("project_clear_pending_changes", RunMode::Spawned, {}),
      command("project_migrate_project_to_2022", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_call_unity_for_migration", RunMode::Streamed,
              {{"channel", ArgKind::String}, {"projectPath", ArgKind::String}, {"unityPath", ArgKind::String}}),
      command("project_migrate_project_to_vpm", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_open_unity", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"unityPath", ArgKind::String}}),
      command("project_is_unity_launching", RunMode::Sync, {{"projectPath", ArgKind::String}}),
      command("project_create_backup", RunMode::Streamed,
              {{"channel", ArgKind::String}, {"projectPath", ArgKind::String}}),
      command("project_get_custom_unity_args", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_set_custom_unity_args", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"args", ArgKind::OptionalStringList}}),
      command("project_get_unity_path", RunMode::Spawned, {{"projectPath", ArgKind::String}}),
      command("project_set_unity_path", RunMode::Spawned,
              {{"projectPath", ArgKind::String}, {"unityPath", ArgKind::OptionalString}}),
      command("project_address", RunMode::Sync, {{"projectPath", ArgKind::String}}),
      command("project_at_address", RunMode::Sync, {{"address", ArgKind::String}}),
      command("util_open", RunMode::Spawned,
              {{"path", ArgKind::String}, {"ifNotExists", ArgKind::EnumName, &kOpenOptions}}),
      command("util_open_url", RunMode::Spawned, {{"url", ArgKind::String}}),
      command("util_open_url_nocheck", RunMode::Spawned, {{"url", ArgKind::String}}),
      command("util_get_log_entries", RunMode::Sync, {}),
      command("util_get_version", RunMode::Inline, {}),
      // onlyIfUpdatable: a copy that cannot replace itself answers null without asking the update server.
      command("util_check_for_update", RunMode::Spawned, {{"onlyIfUpdatable", ArgKind::OptionalBool}}),
      command("util_install_and_upgrade", RunMode::Streamed, {{"channel", ArgKind::String}, {"version", ArgKind::U32}}),
      command("util_is_bad_hostname", RunMode::Spawned, {}),
      command("util_pick_directory", RunMode::Dialog, {{"current", ArgKind::String}}),
      command("deep_link_has_add_repository", RunMode::Sync, {}),
      command("deep_link_take_add_repository", RunMode::Sync, {}),
      command("deep_link_install_diz", RunMode::Spawned, {}),
      command("deep_link_imported_clear_non_toasted_count", RunMode::Inline, {}),
      command("deep_link_reduce_imported_clear_non_toasted_count", RunMode::Inline, {{"reduce", ArgKind::U64}}),
  };
  return rows;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> map;
    for (const auto& row : table()) map.emplace(row.name, &row);
    return map;
  }();
  auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

std::size_t command_index(const CommandSpec& row) { return static_cast<std::size_t>(&row - table().data()); }

}  // namespace quelb::commands
