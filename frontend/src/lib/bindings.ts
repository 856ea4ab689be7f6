// The command client: one function per command of the program, taking its
// arguments in order and sending them under their camelCase keys. A function
// without arguments ignores whatever it is called with, so pages can pass it
// straight to a query as its loading function.

import { getTransport } from "@/lib/connection";
import type * as T from "@/lib/bindings-types";

export type * from "@/lib/bindings-types";

export function invoke<R = unknown>(command: string, args: Record<string, unknown> = {}, options?: unknown): Promise<R> {
  void options;  // no transport option exists; kept so callers of the bridge's form still work
  return getTransport().invoke(command, args) as Promise<R>;
}

// Functions the program may call back later (event handlers), by number.
const callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
let nextCallbackId = 1;

export function registerCallback(fn: (value: unknown) => void, once = false): number {
  const id = nextCallbackId++;
  callbacks.set(id, { fn, once });
  return id;
}

export function runCallback(id: number, value: unknown): void {
  const entry = callbacks.get(id);
  if (!entry) return;
  if (entry.once) callbacks.delete(id);
  entry.fn(value);
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

type Channel = string;

// Calls a command; what it answers is the command's row of CommandAnswers.
function call<C extends keyof T.CommandAnswers>(command: C, args?: Record<string, unknown>): Promise<T.CommandAnswers[C]> {
  return invoke<T.CommandAnswers[C]>(command, args);
}

export const commands = {
  environmentLanguage: () => call("environment_language"),
  environmentSetLanguage: (language: string) => call("environment_set_language", { language }),
  environmentTheme: () => call("environment_theme"),
  environmentSetTheme: (theme: string) => call("environment_set_theme", { theme }),
  environmentGetProjectSorting: () => call("environment_get_project_sorting"),
  environmentSetProjectSorting: (sorting: string) => call("environment_set_project_sorting", { sorting }),
  environmentGetFinishedSetupPages: () => call("environment_get_finished_setup_pages"),
  environmentFinishedSetupPage: (page: T.SetupPages) => call("environment_finished_setup_page", { page }),
  environmentClearSetupProcess: () => call("environment_clear_setup_process"),
  environmentLogsLevel: () => call("environment_logs_level"),
  environmentSetLogsLevel: (logsLevel: T.LogLevel[]) => call("environment_set_logs_level", { logsLevel }),
  environmentGuiAnimation: () => call("environment_gui_animation"),
  environmentSetGuiAnimation: (guiAnimation: boolean) => call("environment_set_gui_animation", { guiAnimation }),
  environmentGuiCompact: () => call("environment_gui_compact"),
  environmentSetGuiCompact: (guiCompact: boolean) => call("environment_set_gui_compact", { guiCompact }),
  environmentProjectViewMode: () => call("environment_project_view_mode"),
  environmentSetProjectViewMode: (projectViewMode: string) =>
    call("environment_set_project_view_mode", { projectViewMode }),
  environmentSetUnityHubAccessMethod: (unityHubAccessMethod: T.UnityHubAccessMethod) =>
    call("environment_set_unity_hub_access_method", { unityHubAccessMethod }),
  environmentSetTemplateFavorite: (templateId: string, favorite: boolean) =>
    call("environment_set_template_favorite", { templateId, favorite }),
  environmentProjects: () => call("environment_projects"),
  environmentAddProjectWithPicker: () => call("environment_add_project_with_picker"),
  environmentRemoveProjectByPath: (projectPath: string, directory: boolean) =>
    call("environment_remove_project_by_path", { projectPath, directory }),
  environmentCopyProjectForMigration: (channel: Channel, sourcePath: string) =>
    call("environment_copy_project_for_migration", { channel, sourcePath }),
  environmentCopyProject: (channel: Channel, sourcePath: string, newPath: string) =>
    call("environment_copy_project", { channel, sourcePath, newPath }),
  environmentSetFavoriteProject: (projectPath: string, favorite: boolean) =>
    call("environment_set_favorite_project", { projectPath, favorite }),
  environmentProjectCreationInformation: () =>
    call("environment_project_creation_information"),
  environmentCheckProjectName: (basePath: string, projectName: string) =>
    call("environment_check_project_name", { basePath, projectName }),
  environmentCreateProject: (
    basePath: string,
    projectName: string,
    templateId: string,
    templateVersion: number,
    unityVersion: string,
  ) =>
    call("environment_create_project", {
      basePath,
      projectName,
      templateId,
      templateVersion,
      unityVersion,
    }),
  environmentRefetchPackages: () => call("environment_refetch_packages"),
  environmentPackages: () => call("environment_packages"),
  environmentRepositoriesInfo: () => call("environment_repositories_info"),
  environmentHideRepository: (repository: string) => call("environment_hide_repository", { repository }),
  environmentShowRepository: (repository: string) => call("environment_show_repository", { repository }),
  environmentSetHideLocalUserPackages: (value: boolean) =>
    call("environment_set_hide_local_user_packages", { value }),
  environmentDownloadRepository: (url: string, headers: Record<string, string>) =>
    call("environment_download_repository", { url, headers }),
  environmentAddRepository: (url: string, headers: Record<string, string>) =>
    call("environment_add_repository", { url, headers }),
  environmentRemoveRepository: (index: number, expectedId: string) =>
    call("environment_remove_repository", { index, expectedId }),
  environmentReorderRepositories: (repos: T.UiUserRepositoryRef[]) =>
    call("environment_reorder_repositories", { repos }),
  environmentImportRepositoryPick: () => call("environment_import_repository_pick"),
  environmentImportDownloadRepositories: (channel: Channel, repositories: T.UiRepositoryDescriptor[]) =>
    call("environment_import_download_repositories", { channel, repositories }),
  environmentImportAddRepositories: (repositories: T.UiRepositoryDescriptor[]) =>
    call("environment_import_add_repositories", { repositories }),
  environmentExportRepositories: () => call("environment_export_repositories"),
  environmentClearPackageCache: () => call("environment_clear_package_cache"),
  environmentGetUserPackages: () => call("environment_get_user_packages"),
  environmentAddUserPackageWithPicker: () => call("environment_add_user_package_with_picker"),
  environmentRemoveUserPackages: (path: string) => call("environment_remove_user_packages", { path }),
  environmentUnityVersions: () => call("environment_unity_versions"),
  environmentGetSettings: () => call("environment_get_settings"),
  environmentPickUnityHub: () => call("environment_pick_unity_hub"),
  environmentPickUnity: () => call("environment_pick_unity"),
  environmentPickProjectDefaultPath: () => call("environment_pick_project_default_path"),
  environmentPickProjectBackupPath: () => call("environment_pick_project_backup_path"),
  environmentSetShowPrereleasePackages: (value: boolean) =>
    call("environment_set_show_prerelease_packages", { value }),
  environmentSetBackupFormat: (backupFormat: T.BackupFormat) =>
    call("environment_set_backup_format", { backupFormat }),
  environmentSetExcludeVpmPackagesFromBackup: (excludeVpmPackagesFromBackup: boolean) =>
    call("environment_set_exclude_vpm_packages_from_backup", { excludeVpmPackagesFromBackup }),
  environmentSetReleaseChannel: (releaseChannel: string) =>
    call("environment_set_release_channel", { releaseChannel }),
  environmentSetUseQuelbForDizProtocol: (useQuelbForDizProtocol: boolean) =>
    call("environment_set_use_quelb_for_diz_protocol", { useQuelbForDizProtocol }),
  environmentGetDefaultUnityArguments: () => call("environment_get_default_unity_arguments"),
  environmentSetDefaultUnityArguments: (defaultUnityArguments: T.UnityArguments) =>
    call("environment_set_default_unity_arguments", { defaultUnityArguments }),
  environmentExportTemplate: (id: string) => call("environment_export_template", { id }),
  environmentGetQuelbTemplate: (id: string) => call("environment_get_quelb_template", { id }),
  environmentPickUnityPackages: () => call("environment_pick_unity_packages"),
  environmentPickUnityPackage: (current: string | null) =>
    call("environment_pick_unity_package", { current }),
  environmentSaveTemplate: (
    id: string | null,
    base: string,
    name: string,
    unityRange: string,
    vpmPackages: [string, string][],
    unityPackages: string[],
  ) => call("environment_save_template", { id, base, name, unityRange, vpmPackages, unityPackages }),
  environmentRemoveTemplate: (id: string) => call("environment_remove_template", { id }),
  environmentImportTemplate: () => call("environment_import_template"),
  environmentImportTemplateOverride: (importOverride: T.UiImportDuplicated[]) =>
    call("environment_import_template_override", { importOverride }),
  environmentUpdateUnityPathsFromUnityHub: () => call("environment_update_unity_paths_from_unity_hub"),
  environmentIsLoadingFromUnityHubInProgress: () =>
    call("environment_is_loading_from_unity_hub_in_progress"),
  environmentWaitForUnityHubUpdate: () => call("environment_wait_for_unity_hub_update"),
  projectDetails: (projectPath: string) => call("project_details", { projectPath }),
  projectInstallPackages: (projectPath: string, installs: [string, string][]) =>
    call("project_install_packages", { projectPath, installs }),
  projectReinstallPackages: (projectPath: string, packageIds: string[]) =>
    call("project_reinstall_packages", { projectPath, packageIds }),
  projectResolve: (projectPath: string) => call("project_resolve", { projectPath }),
  projectRemovePackages: (projectPath: string, names: string[]) =>
    call("project_remove_packages", { projectPath, names }),
  projectApplyPendingChanges: (projectPath: string, changesVersion: number) =>
    call("project_apply_pending_changes", { projectPath, changesVersion }),
  projectClearPendingChanges: () => call("project_clear_pending_changes"),
  projectMigrateProjectTo2022: (projectPath: string) =>
    call("project_migrate_project_to_2022", { projectPath }),
  projectCallUnityForMigration: (channel: Channel, projectPath: string, unityPath: string) =>
    call("project_call_unity_for_migration", { channel, projectPath, unityPath }),
  projectMigrateProjectToVpm: (projectPath: string) => call("project_migrate_project_to_vpm", { projectPath }),
  projectOpenUnity: (projectPath: string, unityPath: string) =>
    call("project_open_unity", { projectPath, unityPath }),
  projectIsUnityLaunching: (projectPath: string) => call("project_is_unity_launching", { projectPath }),
  projectCreateBackup: (channel: Channel, projectPath: string) =>
    call("project_create_backup", { channel, projectPath }),
  projectGetCustomUnityArgs: (projectPath: string) =>
    call("project_get_custom_unity_args", { projectPath }),
  projectSetCustomUnityArgs: (projectPath: string, args: T.UnityArguments) =>
    call("project_set_custom_unity_args", { projectPath, args }),
  projectGetUnityPath: (projectPath: string) => call("project_get_unity_path", { projectPath }),
  projectSetUnityPath: (projectPath: string, unityPath: string | null) =>
    call("project_set_unity_path", { projectPath, unityPath }),
  utilOpen: (path: string, ifNotExists: T.OpenOptions) => call("util_open", { path, ifNotExists }),
  utilOpenUrl: (url: string) => call("util_open_url", { url }),
  utilOpenUrlNocheck: (url: string) => call("util_open_url_nocheck", { url }),
  utilGetLogEntries: () => call("util_get_log_entries"),
  utilGetVersion: () => call("util_get_version"),
  // onlyIfUpdatable: a copy that cannot replace itself answers null without asking the update server.
  utilCheckForUpdate: (onlyIfUpdatable: boolean) => call("util_check_for_update", { onlyIfUpdatable }),
  utilInstallAndUpgrade: (channel: Channel, version: number) =>
    call("util_install_and_upgrade", { channel, version }),
  utilIsBadHostname: () => call("util_is_bad_hostname"),
  utilPickDirectory: (current: string) => call("util_pick_directory", { current }),
  deepLinkHasAddRepository: () => call("deep_link_has_add_repository"),
  deepLinkTakeAddRepository: () => call("deep_link_take_add_repository"),
  deepLinkInstallDiz: () => call("deep_link_install_diz"),
  deepLinkImportedClearNonToastedCount: () => call("deep_link_imported_clear_non_toasted_count"),
  deepLinkReduceImportedClearNonToastedCount: (reduce: number) =>
    call("deep_link_reduce_imported_clear_non_toasted_count", { reduce }),
};
