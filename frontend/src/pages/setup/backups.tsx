import { BackupFormatSelect, BackupPathWarnings, FilePathField } from "@/components/common-setting-parts";
import { afterBackups, pickWithToasts, SetupPageBase } from "@/components/setup-page";
import { commands } from "@/lib/bindings";
import type { UiEnvironmentSettings } from "@/lib/bindings-types";
import globalInfo from "@/lib/global-info";
import { tc, useText } from "@/lib/i18n";

export function Page() {
  return (
    <SetupPageBase
      heading={tc("setup:backups:heading")}
      Body={Body}
      nextPage={afterBackups(globalInfo.shouldInstallDeepLink)}
      prevPage="/setup/project-path"
      pageId="Backups"
    />
  );
}

function Body({ environment }: { environment: UiEnvironmentSettings }) {
  const locationLabel = useText("setup:backups:location");
  const formatLabel = useText("setup:backups:archive");
  return (
    <>
      <h2 className="text-lg font-bold">{tc("setup:backups:location")}</h2>
      <p className="whitespace-normal">{tc("setup:backups:location description")}</p>
      <FilePathField
        path={environment.project_backup_path}
        label={locationLabel}
        pick={() => void pickWithToasts(commands.environmentPickProjectBackupPath, "settings:toast:backup path updated")}
        withOpen={false}
      />
      <BackupPathWarnings backupPath={environment.project_backup_path} />
      <div className="h-2" />
      <h2 className="text-lg font-bold">{tc("setup:backups:archive")}</h2>
      <p className="whitespace-normal">{tc("settings:backup:format description")}</p>
      <BackupFormatSelect backupFormat={environment.backup_format} label={formatLabel} />
    </>
  );
}
