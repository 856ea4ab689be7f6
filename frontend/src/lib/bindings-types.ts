// The JSON records the program's commands answer with. Records that only a
// page reads are kept loose until that page is written.


export type SetupPages = "Appearance" | "UnityHub" | "ProjectPath" | "Backups" | "SystemSetting";
export type LogLevel = "Error" | "Warn" | "Info" | "Debug" | "Trace";
export type UnityHubAccessMethod = "ReadConfig" | "CallHub";
export type OpenOptions = "ErrorIfNotExists" | "CreateFolderIfNotExists" | "OpenParentIfNotExists";
export type BackupFormat = "default" | "zip-store" | "zip-fast" | "zip-best";
export type UnityArguments = string[] | null;

export type CommandError =
  | { type: "Unrecoverable"; message: string }
  | { type: "Localizable"; id: string; args: Record<string, string> }
  | { type: "Handleable"; message: string; body: { type: "MissingDependencies"; dependencies: [string, string][] } };

export type AsyncCallResult<R = unknown> = { type: "Started" } | { type: "Result"; value: R };
export type FinishedMessage<R = unknown> = { type: "Success"; value: R } | { type: "Failed"; value: CommandError };

export interface LogEntry {
  time: string;
  level: LogLevel;
  target: string;
  message: string;
  gui_toast: boolean | null;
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
  available: boolean;
  update_date?: string | null;
  has_unitypackage?: boolean;
  source_path?: string | null;
}

export interface UiProjectCreationInformation {
  templates: TemplateEntry[];
  recent_project_locations: string[];
  favorite_templates: string[];
  last_used_template: string | null;
  templates_version: number;
  default_path: string;
}

export type CheckProjectNameResult =
  | "Ok"
  | "InvalidNameForFolderName"
  | "MayCompatibilityProblem"
  | "WideChar"
  | "AlreadyExists";

export type CreateProjectResult = "Successful" | "AlreadyExists" | "TemplateNotFound";

export type PickResult = { type: "NoFolderSelected" } | { type: "InvalidSelection" } | { type: "Successful" };
export type PickPathResult =
  | { type: "NoFolderSelected" }
  | { type: "InvalidSelection" }
  | { type: "Successful"; new_path: string };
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
  data: unknown;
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

export type UpdateProgress =
  | { type: "DownloadProgress"; received: number; total: number | null }
  | { type: "DownloadComplete" };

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

export interface UiRepositoriesInfo {
  user_repositories: UiUserRepository[];
  hidden_user_repositories: string[];
  hide_local_user_packages: boolean;
  show_prerelease_packages: boolean;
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
  | { type: "NoFilePicked" }
  | { type: "ParsedRepositories"; repositories: UiRepositoryDescriptor[]; unparsable_lines: string[] };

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
