// Migrating a legacy project to VPM packages.

import { BackupProjectDialog } from "@/components/project-dialogs/BackupProjectDialog";
import { MigrationChoiceDialog } from "@/components/project-dialogs/MigrationChoiceDialog";
import { MigrationCopyingDialog } from "@/components/project-dialogs/MigrationCopyingDialog";
import { projectSearch } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import { CANCELLED } from "@/lib/call-async-command";
import { MigratingView } from "@/components/project-dialogs/MigratingView";
import { showPackageFailure } from "@/components/project-dialogs/MissingDependenciesDialog";
import { openDialog } from "@/lib/dialog";
import { runWatched } from "@/lib/package-install-progress";
import { tc } from "@/lib/i18n";
import type { NavigateToProject } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY } from "@/lib/project-list-queries";
import { toastError, toastInfo, toastSuccess } from "@/lib/toast";

// Migrates a legacy project to VPM packages, in place, as a copy, or after a backup.
export async function startVpmMigration(projectPath: string, navigate: NavigateToProject): Promise<void> {
  using handle = openDialog();
  try {
    if (await commands.projectIsUnityLaunching({ projectPath })) {
      toastError(tc("projects:toast:close unity before migration"));
      return;
    }
    const header = tc("projects:dialog:vpm migrate header");
    const choice = await handle.ask(MigrationChoiceDialog, { header });
    if (choice === null) return;
    let target = projectPath;
    if (choice === "copy") {
      target = await handle.ask(MigrationCopyingDialog, { projectPath, header });
    } else if (choice === "backupArchive") {
      const backup = await handle.ask(BackupProjectDialog, { projectPath });
      if (backup === CANCELLED) return;
    }
    const migrated = await runWatched(
      target,
      (watch) => handle.replace(<MigratingView title={header} watch={watch} />),
      () => commands.projectMigrateProjectToVpm({ projectPath: target }),
    );
    if (migrated === CANCELLED) {
      toastInfo(tc("projects:toast:migration cancelled"));
      return;
    }
    toastSuccess(tc("projects:toast:project migrated"));
    await queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
    await navigate({ to: "/projects/manage", search: await projectSearch(target) });
  } catch (error) {
    handle.close();
    await showPackageFailure(error);
  }
}
