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
type Async = Promise<T.AsyncCallResult>;

export const commands = {
  environmentLanguage: () => invoke<string>("environment_language"),
  environmentSetLanguage: (language: string) => invoke<null>("environment_set_language", { language }),
  environmentTheme: () => invoke<string>("environment_theme"),
  environmentSetTheme: (theme: string) => invoke<null>("environment_set_theme", { theme }),
  environmentGetProjectSorting: () => invoke<string>("environment_get_project_sorting"),
  environmentSetProjectSorting: (sorting: string) => invoke<null>("environment_set_project_sorting", { sorting }),
  environmentGetFinishedSetupPages: () => invoke<T.SetupPages[]>("environment_get_finished_setup_pages"),
  environmentFinishedSetupPage: (page: T.SetupPages) => invoke<null>("environment_finished_setup_page", { page }),
  environmentClearSetupProcess: () => invoke<null>("environment_clear_setup_process"),
  environmentLogsLevel: () => invoke<T.LogLevel[]>("environment_logs_level"),
  environmentSetLogsLevel: (logsLevel: T.LogLevel[]) => invoke<null>("environment_set_logs_level", { logsLevel }),
  environmentGuiAnimation: () => invoke<boolean>("environment_gui_animation"),
  environmentSetGuiAnimation: (guiAnimation: boolean) => invoke<null>("environment_set_gui_animation", { guiAnimation }),
  environmentGuiCompact: () => invoke<boolean>("environment_gui_compact"),
  environmentSetGuiCompact: (guiCompact: boolean) => invoke<null>("environment_set_gui_compact", { guiCompact }),
  environmentProjectViewMode: () => invoke<string>("environment_project_view_mode"),
  environmentSetProjectViewMode: (projectViewMode: string) =>
    invoke<null>("environment_set_project_view_mode", { projectViewMode }),
  environmentSetUnityHubAccessMethod: (unityHubAccessMethod: T.UnityHubAccessMethod) =>
    invoke<null>("environment_set_unity_hub_access_method", { unityHubAccessMethod }),
  environmentSetTemplateFavorite: (templateId: string, favorite: boolean) =>
    invoke<null>("environment_set_template_favorite", { templateId, favorite }),
  environmentProjects: () => invoke<T.UiProject[]>("environment_projects"),
  environmentAddProjectWithPicker: () => invoke<T.AddWithPickerResult>("environment_add_project_with_picker"),
  environmentRemoveProjectByPath: (projectPath: string, directory: boolean) =>
    invoke<null>("environment_remove_project_by_path", { projectPath, directory }),
  environmentCopyProjectForMigration: (channel: Channel, sourcePath: string): Async =>
    invoke("environment_copy_project_for_migration", { channel, sourcePath }),
  environmentCopyProject: (channel: Channel, sourcePath: string, newPath: string): Async =>
    invoke("environment_copy_project", { channel, sourcePath, newPath }),
  environmentSetFavoriteProject: (projectPath: string, favorite: boolean) =>
    invoke<null>("environment_set_favorite_project", { projectPath, favorite }),
  environmentProjectCreationInformation: () =>
    invoke<T.UiProjectCreationInformation>("environment_project_creation_information"),
  environmentCheckProjectName: (basePath: string, projectName: string) =>
    invoke<T.CheckProjectNameResult>("environment_check_project_name", { basePath, projectName }),
  environmentCreateProject: (
    basePath: string,
    projectName: string,
    templateId: string,
    templateVersion: number,
    unityVersion: string,
  ) =>
    invoke<T.CreateProjectResult>("environment_create_project", {
      basePath,
      projectName,
      templateId,
      templateVersion,
      unityVersion,
    }),
  environmentRefetchPackages: () => invoke<null>("environment_refetch_packages"),
  environmentPackages: () => invoke<T.UiPackage[]>("environment_packages"),
  environmentRepositoriesInfo: () => invoke<T.UiRepositoriesInfo>("environment_repositories_info"),
  environmentHideRepository: (repository: string) => invoke<null>("environment_hide_repository", { repository }),
  environmentShowRepository: (repository: string) => invoke<null>("environment_show_repository", { repository }),
  environmentSetHideLocalUserPackages: (value: boolean) =>
    invoke<null>("environment_set_hide_local_user_packages", { value }),
  environmentDownloadRepository: (url: string, headers: Record<string, string>) =>
    invoke<T.DownloadRepositoryResult>("environment_download_repository", { url, headers }),
  environmentAddRepository: (url: string, headers: Record<string, string>) =>
    invoke<T.AddRepositoryResult>("environment_add_repository", { url, headers }),
  environmentRemoveRepository: (index: number, expectedId: string) =>
    invoke<null>("environment_remove_repository", { index, expectedId }),
  environmentReorderRepositories: (repos: T.UiUserRepositoryRef[]) =>
    invoke<null>("environment_reorder_repositories", { repos }),
  environmentImportRepositoryPick: () => invoke<T.ImportRepositoryPickResult>("environment_import_repository_pick"),
  environmentImportDownloadRepositories: (channel: Channel, repositories: T.UiRepositoryDescriptor[]): Async =>
    invoke("environment_import_download_repositories", { channel, repositories }),
  environmentImportAddRepositories: (repositories: T.UiRepositoryDescriptor[]) =>
    invoke<null>("environment_import_add_repositories", { repositories }),
  environmentExportRepositories: () => invoke<null>("environment_export_repositories"),
  environmentClearPackageCache: () => invoke<null>("environment_clear_package_cache"),
  environmentGetUserPackages: () => invoke<T.UiUserPackage[]>("environment_get_user_packages"),
  environmentAddUserPackageWithPicker: () => invoke<T.AddWithPickerResult>("environment_add_user_package_with_picker"),
  environmentRemoveUserPackages: (path: string) => invoke<null>("environment_remove_user_packages", { path }),
  environmentUnityVersions: () => invoke<T.UiUnityVersions>("environment_unity_versions"),
  environmentGetSettings: () => invoke<T.UiEnvironmentSettings>("environment_get_settings"),
  environmentPickUnityHub: () => invoke<T.PickResult>("environment_pick_unity_hub"),
  environmentPickUnity: () => invoke<T.AddWithPickerResult>("environment_pick_unity"),
  environmentPickProjectDefaultPath: () => invoke<T.PickPathResult>("environment_pick_project_default_path"),
  environmentPickProjectBackupPath: () => invoke<T.PickResult>("environment_pick_project_backup_path"),
  environmentSetShowPrereleasePackages: (value: boolean) =>
    invoke<null>("environment_set_show_prerelease_packages", { value }),
  environmentSetBackupFormat: (backupFormat: T.BackupFormat) =>
    invoke<null>("environment_set_backup_format", { backupFormat }),
  environmentSetExcludeVpmPackagesFromBackup: (excludeVpmPackagesFromBackup: boolean) =>
    invoke<null>("environment_set_exclude_vpm_packages_from_backup", { excludeVpmPackagesFromBackup }),
  environmentSetReleaseChannel: (releaseChannel: string) =>
    invoke<null>("environment_set_release_channel", { releaseChannel }),
  environmentSetUseQuelbForDizProtocol: (useQuelbForDizProtocol: boolean) =>
    invoke<null>("environment_set_use_quelb_for_diz_protocol", { useQuelbForDizProtocol }),
  environmentGetDefaultUnityArguments: () => invoke<T.UnityArguments>("environment_get_default_unity_arguments"),
  environmentSetDefaultUnityArguments: (defaultUnityArguments: T.UnityArguments) =>
    invoke<null>("environment_set_default_unity_arguments", { defaultUnityArguments }),
  environmentExportTemplate: (id: string) => invoke<null>("environment_export_template", { id }),
  environmentGetQuelbTemplate: (id: string) => invoke<T.TemplateDetails>("environment_get_quelb_template", { id }),
  environmentPickUnityPackages: () => invoke<string[]>("environment_pick_unity_packages"),
  environmentPickUnityPackage: (current: string | null) =>
    invoke<T.PickPathResult>("environment_pick_unity_package", { current }),
  environmentSaveTemplate: (
    id: string | null,
    base: string,
    name: string,
    unityRange: string,
    vpmPackages: [string, string][],
    unityPackages: string[],
  ) => invoke<null>("environment_save_template", { id, base, name, unityRange, vpmPackages, unityPackages }),
  environmentRemoveTemplate: (id: string) => invoke<null>("environment_remove_template", { id }),
  environmentImportTemplate: () => invoke<T.TemplateImportResult>("environment_import_template"),
  environmentImportTemplateOverride: (importOverride: T.UiImportDuplicated[]) =>
    invoke<number>("environment_import_template_override", { importOverride }),
  environmentUpdateUnityPathsFromUnityHub: () => invoke<boolean>("environment_update_unity_paths_from_unity_hub"),
  environmentIsLoadingFromUnityHubInProgress: () =>
    invoke<boolean>("environment_is_loading_from_unity_hub_in_progress"),
  environmentWaitForUnityHubUpdate: () => invoke<null>("environment_wait_for_unity_hub_update"),
  projectDetails: (projectPath: string) => invoke<T.UiProjectDetails>("project_details", { projectPath }),
  projectInstallPackages: (projectPath: string, installs: [string, string][]) =>
    invoke<T.UiPendingProjectChanges>("project_install_packages", { projectPath, installs }),
  projectReinstallPackages: (projectPath: string, packageIds: string[]) =>
    invoke<T.UiPendingProjectChanges>("project_reinstall_packages", { projectPath, packageIds }),
  projectResolve: (projectPath: string) => invoke<T.UiPendingProjectChanges>("project_resolve", { projectPath }),
  projectRemovePackages: (projectPath: string, names: string[]) =>
    invoke<T.UiPendingProjectChanges>("project_remove_packages", { projectPath, names }),
  projectApplyPendingChanges: (projectPath: string, changesVersion: number) =>
    invoke<null>("project_apply_pending_changes", { projectPath, changesVersion }),
  projectClearPendingChanges: () => invoke<null>("project_clear_pending_changes"),
  projectMigrateProjectTo2022: (projectPath: string) =>
    invoke<null>("project_migrate_project_to_2022", { projectPath }),
  projectCallUnityForMigration: (channel: Channel, projectPath: string, unityPath: string): Async =>
    invoke("project_call_unity_for_migration", { channel, projectPath, unityPath }),
  projectMigrateProjectToVpm: (projectPath: string) => invoke<null>("project_migrate_project_to_vpm", { projectPath }),
  projectOpenUnity: (projectPath: string, unityPath: string) =>
    invoke<boolean>("project_open_unity", { projectPath, unityPath }),
  projectIsUnityLaunching: (projectPath: string) => invoke<boolean>("project_is_unity_launching", { projectPath }),
  projectCreateBackup: (channel: Channel, projectPath: string): Async =>
    invoke("project_create_backup", { channel, projectPath }),
  projectGetCustomUnityArgs: (projectPath: string) =>
    invoke<T.UnityArguments>("project_get_custom_unity_args", { projectPath }),
  projectSetCustomUnityArgs: (projectPath: string, args: T.UnityArguments) =>
    invoke<null>("project_set_custom_unity_args", { projectPath, args }),
  projectGetUnityPath: (projectPath: string) => invoke<string | null>("project_get_unity_path", { projectPath }),
  projectSetUnityPath: (projectPath: string, unityPath: string | null) =>
    invoke<null>("project_set_unity_path", { projectPath, unityPath }),
  utilOpen: (path: string, ifNotExists: T.OpenOptions) => invoke<null>("util_open", { path, ifNotExists }),
  utilOpenUrl: (url: string) => invoke<null>("util_open_url", { url }),
  utilOpenUrlNocheck: (url: string) => invoke<null>("util_open_url_nocheck", { url }),
  utilGetLogEntries: () => invoke<T.LogEntry[]>("util_get_log_entries"),
  utilGetVersion: () => invoke<string>("util_get_version"),
  // onlyIfUpdatable: a copy that cannot replace itself answers null without asking the update server.
  utilCheckForUpdate: (onlyIfUpdatable: boolean) =>
    invoke<T.CheckForUpdateResponse | null>("util_check_for_update", { onlyIfUpdatable }),
  utilInstallAndUpgrade: (channel: Channel, version: number): Async =>
    invoke("util_install_and_upgrade", { channel, version }),
  utilIsBadHostname: () => invoke<boolean>("util_is_bad_hostname"),
  utilPickDirectory: (current: string) => invoke<T.PickPathResult>("util_pick_directory", { current }),
  deepLinkHasAddRepository: () => invoke<boolean>("deep_link_has_add_repository"),
  deepLinkTakeAddRepository: () => invoke<T.DeepLinkAddRepository | null>("deep_link_take_add_repository"),
  deepLinkInstallDiz: () => invoke<null>("deep_link_install_diz"),
  deepLinkImportedClearNonToastedCount: () => invoke<number>("deep_link_imported_clear_non_toasted_count"),
  deepLinkReduceImportedClearNonToastedCount: (reduce: number) =>
    invoke<null>("deep_link_reduce_imported_clear_non_toasted_count", { reduce }),
};
