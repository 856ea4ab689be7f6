// The settings page's cards of folders and packages: where projects and backups go, and the package cache.

import { Button } from "@/components/ui/button";
import {
  BackupFormatSelect,
  BackupPathWarnings,
  FilePathField,
  ProjectPathWarnings,
  SETTINGS_KEY,
  setSettingsField,
  SettingCheckbox,
} from "@/components/common-setting-parts";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import { tc, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastSuccess } from "@/lib/toast";
import { SettingCard, readSettingsAgain, runPicker } from "@/components/settings/setting-card";

export function ProjectPathCard({ settings }: { settings: UiEnvironmentSettings }) {
  const projectPathLabel = useText("settings:default project path");
  return (
    <SettingCard title={tc("settings:default project path")} description={tc("settings:default project path description")}>
      <FilePathField
        path={settings.default_project_path}
        label={projectPathLabel}
        pick={() =>
          void runPicker(commands.environmentPickProjectDefaultPath, {
            invalid: "general:toast:invalid directory",
            success: "settings:toast:default project path updated",
          })
        }
      />
      <ProjectPathWarnings projectPath={settings.default_project_path} />
    </SettingCard>
  );
}

export function BackupCard({ settings }: { settings: UiEnvironmentSettings }) {
  const setExclude = async (value: boolean) => {
    try {
      await commands.environmentSetExcludeVpmPackagesFromBackup({ excludeVpmPackagesFromBackup: value });
      queryClient.setQueryData<UiEnvironmentSettings>(SETTINGS_KEY, (old) =>
        old ? { ...old, exclude_vpm_packages_from_backup: value } : old,
      );
    } catch (error) {
      reportThrownError(error);
    } finally {
      void readSettingsAgain();
    }
  };
  const pathLabel = useText("settings:backup:path");
  const formatLabel = useText("settings:backup:format");
  return (
    <SettingCard title={tc("projects:backup")}>
      <h3 className="font-bold">{tc("settings:backup:path")}</h3>
      <p className="text-sm whitespace-normal">{tc("settings:backup:path description")}</p>
      <FilePathField
        path={settings.project_backup_path}
        label={pathLabel}
        pick={() =>
          void runPicker(commands.environmentPickProjectBackupPath, {
            invalid: "general:toast:invalid directory",
            success: "settings:toast:backup path updated",
          })
        }
      />
      <BackupPathWarnings backupPath={settings.project_backup_path} />
      <h3 className="font-bold">{tc("settings:backup:format")}</h3>
      <p className="text-sm whitespace-normal">{tc("settings:backup:format description")}</p>
      <BackupFormatSelect backupFormat={settings.backup_format} label={formatLabel} />
      <SettingCheckbox
        label={tc("settings:backup:exclude vpm packages from backup")}
        description={tc("settings:backup:exclude vpm packages from backup description")}
        checked={settings.exclude_vpm_packages_from_backup}
        onChange={(c) => void setExclude(c)}
      />
    </SettingCard>
  );
}

export async function clearPackageCache() {
  try {
    await commands.environmentClearPackageCache();
    toastSuccess(tc("settings:toast:package cache cleared"));
  } catch (error) {
    reportThrownError(error);
  } finally {
    void queryClient.invalidateQueries({ queryKey: ["environmentPackages"] });
  }
}

export function PackagesCard({ settings }: { settings: UiEnvironmentSettings }) {
  return (
    <SettingCard title={tc("settings:packages")}>
      <div>
        <Button onClick={() => void clearPackageCache()}>{tc("settings:clear package cache")}</Button>
      </div>
      <SettingCheckbox
        label={tc("settings:show prerelease")}
        description={tc("settings:show prerelease description")}
        checked={settings.show_prerelease_packages}
        onChange={(c) =>
          void setSettingsField("show_prerelease_packages", c, () => commands.environmentSetShowPrereleasePackages({ value: c }))
        }
      />
    </SettingCard>
  );
}
