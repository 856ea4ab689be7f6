// The JSON records the program's commands answer with and the payloads of its
// events: the one statement of their shapes. The command client takes each
// command's result type from CommandAnswers; the build makes a JSON Schema of
// this file, against which the browser tests check every answer and event the
// program sends and the command tests check what the handlers write.

// The enumerations the commands take, named as the program's command table names them.
import type { LogLevel, OpenOptions, SetupPages, UnityHubAccessMethod } from "@/lib/generated/names";
export type { LogLevel, OpenOptions, SetupPages, UnityHubAccessMethod };
export type BackupFormat = "default" | "zip-store" | "zip-fast" | "zip-best";
export type UnityArguments = string[] | null;

// A text the page takes from its translations under `id`, filled with `args`.
export interface LocalizableMessage {
  id: string;
  args: Record<string, string>;
}

export type CommandError =
  | { type: "Unrecoverable"; message: string }
  | ({ type: "Localizable" } & LocalizableMessage)
  | { type: "Handleable"; message: string; body: MissingDependencies };

// Packages no version of which could be chosen, each as [name, range], and
// why, one reason each in their order (null: not known).
export interface MissingDependencies {
  type: "MissingDependencies";
  dependencies: [string, string][];
  reasons: (LocalizableMessage | null)[];
}

export type AsyncCallResult<R = unknown> = { type: "Started" } | { type: "Result"; value: R };
// What a command answers when a page's cancel stopped its work (the long
// package installations): nothing went wrong, and nothing was changed.
export type CancelledCommandError = { type: "Unrecoverable"; message: "operation cancelled" };

export type FinishedMessage<R = unknown> = { type: "Success"; value: R } | { type: "Failed"; value: CommandError };

export interface LogEntry {
  time: string;
  level: LogLevel;
  target: string;
  message: string;
  gui_toast: boolean | null;
  // The id the program gave the entry: its own in the run, telling nothing of it.
  id: string;
}

export interface UiProject {
  name: string;
  path: string;
  project_type: string;
  unity: string;
  unity_revision: string | null;
  last_modified: number;
  created_at: number;
  favorite: boolean;
  is_exists: boolean;
  is_valid: boolean | null;
}

export interface UiUpdatedRealProjectInfo {
  path: string;
  is_valid: boolean;
  project_type: string;
  unity: string;
  unity_revision: string | null;
}

export interface TemplateEntry {
  display_name: string;
  id: string;
  unity_versions: string[];
  update_date: string | null;
  has_unitypackage: boolean;
  source_path: string | null;
  available: boolean;
}

export interface UiProjectCreationInformation {
  templates: TemplateEntry[];
  recent_project_locations: string[];
  favorite_templates: string[];
  last_used_template: string | null;
  templates_version: number;
  default_path: string;
}

export type CheckProjectNameResult = "Ok" | "InvalidNameForFolderName" | "MayCompatibilityProblem" | "WideChar" | "AlreadyExists";

export type CreateProjectResult = "Successful" | "AlreadyExists" | "TemplateNotFound";

export type PickResult = { type: "NoFolderSelected" } | { type: "InvalidSelection" } | { type: "Successful" };
export type PickPathResult = { type: "NoFolderSelected" } | { type: "InvalidSelection" } | { type: "Successful"; new_path: string };
export type AddWithPickerResult = "NoFolderSelected" | "InvalidSelection" | "AlreadyAdded" | "Successful";

export interface UiEnvironmentSettings {
  default_project_path: string;
  project_backup_path: string;
  unity_hub: string;
  unity_paths: [string, string, boolean][];
  show_prerelease_packages: boolean;
  backup_format: BackupFormat | string;
  release_channel: string;
  use_quelb_for_diz_protocol: boolean;
  default_unity_arguments: string[] | null;
  gui_animation: boolean;
  gui_compact: boolean;
  unity_hub_access_method: UnityHubAccessMethod;
  exclude_vpm_packages_from_backup: boolean;
}

export interface UiImportDuplicated {
  id: string;
  existing_path: string;
  existing_name: string;
  existing_update_date: string | null;
  importing_name: string;
  importing_update_date: string | null;
  data: string; // the template file's bytes in Base64
}

export interface TemplateImportResult {
  imported: number;
  duplicates: UiImportDuplicated[];
}

export type UpdaterStatus = "Updatable" | "NotUpdatable" | "UpdaterDisabled" | "NoPlatform";

export interface CheckForUpdateResponse {
  version: number;
  current_version: string;
  latest_version: string;
  updater_status: UpdaterStatus;
  update_description: string | null;
  updater_disabled_messages: Record<string, string> | null;
}

export type UpdateProgress = { type: "DownloadProgress"; received: number; total: number | null } | { type: "DownloadComplete" };

export interface UiVersion {
  major: number;
  minor: number;
  patch: number;
  pre: string;
  build: string;
}

export interface UiUserRepositoryRef {
  index: number;
  id: string;
}

export interface UiRepositoryDescriptor {
  url: string;
  headers: Record<string, string>;
}

export interface UiBasePackageInfo {
  name: string;
  display_name: string | null;
  description: string | null;
  keywords: string[];
  version: UiVersion;
  unity: [number, number] | null;
  changelog_url: string | null;
  documentation_url: string | null;
  vpm_dependencies: string[];
  legacy_packages: string[];
  is_yanked: boolean;
}

export type UiPackageSource = "LocalUser" | { Remote: { id: string; display_name: string } };

export interface UiPackage extends UiBasePackageInfo {
  source: UiPackageSource;
}

export interface UiUserRepository {
  index: number;
  id: string;
  url: string | null;
  display_name: string;
}

// A repository the last download of the package list could not reach: the
// list holds its last copy, or nothing of it when there is none (`cached`).
export interface UiUnreachableRepository {
  id: string; // as hidden_user_repositories names it
  display_name: string;
  cached: boolean;
}

export interface UiRepositoriesInfo {
  user_repositories: UiUserRepository[];
  hidden_user_repositories: string[];
  hide_local_user_packages: boolean;
  show_prerelease_packages: boolean;
  unreachable_repositories: UiUnreachableRepository[];
}

export type RemoveReason = "Requested" | "Legacy" | "Unused";
export type UiPackageChange = { InstallNew: UiBasePackageInfo } | { Remove: RemoveReason };

export interface UiConflictInfo {
  packages: string[];
  unity_conflict: boolean;
  unlocked_names: string[];
}

export interface UiPendingProjectChanges {
  changes_version: number;
  package_changes: [string, UiPackageChange][];
  remove_legacy_files: string[];
  remove_legacy_folders: string[];
  conflicts: [string, UiConflictInfo][];
}

export interface UiProjectDetails {
  unity: [number, number];
  unity_str: string;
  unity_revision: string | null;
  installed_packages: [string, UiBasePackageInfo][];
  should_resolve: boolean;
}
export interface UiRemoteRepositoryInfo {
  display_name: string;
  id: string;
  url: string;
  packages: UiBasePackageInfo[];
}

export type DuplicatedReason = "URLDuplicated" | "IDDuplicated";

export type DownloadRepositoryResult =
  | { type: "BadUrl" }
  | { type: "DownloadError"; message: string }
  | { type: "Duplicated"; reason: DuplicatedReason; duplicated_name: string }
  | { type: "Success"; value: UiRemoteRepositoryInfo };

export type AddRepositoryResult = "BadUrl" | "Success";

export type ImportRepositoryPickResult =
  { type: "NoFilePicked" } | { type: "ParsedRepositories"; repositories: UiRepositoryDescriptor[]; unparsable_lines: string[] };

export type ImportDownloadResult = [UiRepositoryDescriptor, DownloadRepositoryResult][];

export interface UiUserPackage {
  path: string;
  package: UiBasePackageInfo;
}
export interface UiUnityVersions {
  unity_paths: [string, string, boolean][];
  recommended_version: string;
  install_recommended_version_link: string;
}
export interface TemplateDetails {
  display_name: string;
  base: string;
  unity_version: string | null;
  vpm_dependencies: Record<string, string>;
  unity_packages: string[];
}
export type DeepLinkAddRepository = UiRepositoryDescriptor;

// The progress of copying a project's files, one report per file or folder.
export interface FileCopyProgress {
  total: number;
  proceed: number;
  last_proceed: string;
}

// How far the packages that one command puts into one project got: applying
// package changes, creating a project, a migration. Sent to every page as
// "package-install-progress"; a page stops the work by sending
// "package-install-cancel" with a PackageInstallCancel naming the same
// project, once it has heard a report of it. The last report has `running`
// false.
export type PackageInstallStep = "Waiting" | "Downloading" | "Installing" | "Done";

export interface PackageInstallState {
  name: string;
  display_name: string | null;
  version: string;
  step: PackageInstallStep;
  // Bytes downloaded so far, and the length the server declared, if it did.
  received: number;
  total: number | null;
}

export interface PackageInstallProgress {
  project_path: string;
  running: boolean;
  packages: PackageInstallState[];
}

export interface PackageInstallCancel {
  project_path: string;
}

export type CallUnityForMigrationResult = { type: "ExistsWithNonZero"; status: string } | { type: "FinishedSuccessfully" };

// A streamed command's final value, the payload of each "{channel}:progress"
// and that of its "{channel}:finished".
export interface Streamed<Progress, Result> {
  result: Result;
  progress: Progress;
  finished: FinishedMessage<Result>;
}

export interface StreamedCommands {
  environment_copy_project_for_migration: Streamed<FileCopyProgress, string>;
  environment_copy_project: Streamed<FileCopyProgress, string>;
  environment_import_download_repositories: Streamed<number, ImportDownloadResult>;
  project_call_unity_for_migration: Streamed<string, CallUnityForMigrationResult>;
  project_create_backup: Streamed<FileCopyProgress, null>;
  util_install_and_upgrade: Streamed<UpdateProgress, null>;
}

type StreamedAnswer<C extends keyof StreamedCommands> = AsyncCallResult<StreamedCommands[C]["result"]>;

// What each command answers, under the name the program knows it by.
export interface CommandAnswers {
  environment_language: string;
  environment_set_language: null;
  environment_theme: string;
  environment_set_theme: null;
  environment_get_project_sorting: string;
  environment_set_project_sorting: null;
  environment_get_finished_setup_pages: SetupPages[];
  environment_finished_setup_page: null;
  environment_clear_setup_process: null;
  environment_logs_level: LogLevel[];
  environment_set_logs_level: null;
  environment_gui_animation: boolean;
  environment_set_gui_animation: null;
  environment_gui_compact: boolean;
  environment_set_gui_compact: null;
  environment_project_view_mode: string;
  environment_set_project_view_mode: null;
  environment_set_unity_hub_access_method: null;
  environment_set_template_favorite: null;
  environment_projects: UiProject[];
  environment_add_project_with_picker: AddWithPickerResult;
  environment_remove_project_by_path: null;
  environment_copy_project_for_migration: StreamedAnswer<"environment_copy_project_for_migration">;
  environment_copy_project: StreamedAnswer<"environment_copy_project">;
  environment_set_favorite_project: null;
  environment_project_creation_information: UiProjectCreationInformation;
  environment_check_project_name: CheckProjectNameResult;
  environment_create_project: CreateProjectResult;
  environment_refetch_packages: null;
  environment_packages: UiPackage[];
  environment_repositories_info: UiRepositoriesInfo;
  environment_hide_repository: null;
  environment_show_repository: null;
  environment_set_hide_local_user_packages: null;
  environment_download_repository: DownloadRepositoryResult;
  environment_add_repository: AddRepositoryResult;
  environment_remove_repository: null;
  environment_reorder_repositories: null;
  environment_import_repository_pick: ImportRepositoryPickResult;
  environment_import_download_repositories: StreamedAnswer<"environment_import_download_repositories">;
  environment_import_add_repositories: null;
  environment_export_repositories: null;
  environment_clear_package_cache: null;
  environment_get_user_packages: UiUserPackage[];
  environment_add_user_package_with_picker: AddWithPickerResult;
  environment_remove_user_packages: null;
  environment_unity_versions: UiUnityVersions;
  environment_get_settings: UiEnvironmentSettings;
  environment_pick_unity_hub: PickResult;
  environment_pick_unity: AddWithPickerResult;
  environment_pick_project_default_path: PickPathResult;
  environment_pick_project_backup_path: PickResult;
  environment_set_show_prerelease_packages: null;
  environment_set_backup_format: null;
  environment_set_exclude_vpm_packages_from_backup: null;
  environment_set_release_channel: null;
  environment_set_use_quelb_for_diz_protocol: null;
  environment_get_default_unity_arguments: UnityArguments;
  environment_set_default_unity_arguments: null;
  environment_export_template: null;
  environment_get_quelb_template: TemplateDetails;
  environment_pick_unity_packages: string[];
  environment_pick_unity_package: PickPathResult;
  environment_save_template: null;
  environment_remove_template: null;
  environment_import_template: TemplateImportResult;
  environment_import_template_override: number;
  environment_update_unity_paths_from_unity_hub: boolean;
  environment_is_loading_from_unity_hub_in_progress: boolean;
  environment_wait_for_unity_hub_update: null;
  project_details: UiProjectDetails;
  project_install_packages: UiPendingProjectChanges;
  project_reinstall_packages: UiPendingProjectChanges;
  project_resolve: UiPendingProjectChanges;
  project_remove_packages: UiPendingProjectChanges;
  project_apply_pending_changes: null;
  project_clear_pending_changes: null;
  project_migrate_project_to_2022: null;
  project_call_unity_for_migration: StreamedAnswer<"project_call_unity_for_migration">;
  project_migrate_project_to_vpm: null;
  project_open_unity: boolean;
  project_is_unity_launching: boolean;
  project_create_backup: StreamedAnswer<"project_create_backup">;
  project_get_custom_unity_args: UnityArguments;
  project_set_custom_unity_args: boolean;
  project_get_unity_path: string | null;
  project_set_unity_path: boolean;
  // The opaque name of a project's page (lib/project-address.ts).
  project_address: string;
  project_at_address: string | null;
  util_open: null;
  util_open_url: null;
  util_open_url_nocheck: null;
  util_get_log_entries: LogEntry[];
  util_get_version: string;
  util_check_for_update: CheckForUpdateResponse | null;
  util_install_and_upgrade: StreamedAnswer<"util_install_and_upgrade">;
  util_is_bad_hostname: boolean;
  util_pick_directory: PickPathResult;
  deep_link_has_add_repository: boolean;
  deep_link_take_add_repository: DeepLinkAddRepository | null;
  deep_link_install_diz: null;
  deep_link_imported_clear_non_toasted_count: number;
  deep_link_reduce_imported_clear_non_toasted_count: null;
}

// The payloads of the events the program sends by name; a streamed command's
// events ("{channel}:progress", ":finished", ":cancelled") are in StreamedCommands.
export interface EventPayloads {
  log: LogEntry;
  "projects-updated": UiUpdatedRealProjectInfo;
  "projects-update-in-progress": boolean;
  "package-update-in-progress": boolean;
  "package-update-background": UiPackage[];
  "package-install-progress": PackageInstallProgress;
  // A page's, which the program passes on to the others as it does every event.
  "package-install-cancel": PackageInstallCancel;
  "deep-link-add-repository": null;
  "templates-imported": TemplateImportResult;
}
