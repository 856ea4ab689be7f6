// Copying a project before it is migrated, so the original stays as it was.

import type { ReactNode } from "react";
import { COLLECTING_FILES, ProgressLines, useProgress } from "@/components/project-dialogs/copy-progress";
import { commands } from "@/lib/bindings";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { DialogTitle, type DialogContext } from "@/lib/dialog";
import { useOnce } from "@/lib/hooks";
import { tc } from "@/lib/i18n";

export function MigrationCopyingDialog({
  projectPath,
  header,
  dialog,
}: {
  projectPath: string;
  header: ReactNode;
  dialog: DialogContext<string>;
}) {
  const progress = useProgress(COLLECTING_FILES);
  useOnce(() => {
    const [, result] = callAsyncCommand(commands.environmentCopyProjectForMigration, { sourcePath: projectPath }, progress.push);
    result.then(
      (value) => (value === CANCELLED ? dialog.error(new Error("unexpectedly cancelled")) : dialog.close(value)),
      (error) => dialog.error(error),
    );
  });
  return (
    <>
      <DialogTitle>{header}</DialogTitle>
      <p>{tc("projects:pre-migrate copying...")}</p>
      <ProgressLines feed={progress} />
      <p>{tc("projects:do not close")}</p>
    </>
  );
}
