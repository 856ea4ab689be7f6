// Backing up a project into an archive, on its own or as a step of a migration.

import { useRef, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { COLLECTING_FILES, LastProceed, ProgressLines, useProgress } from "@/components/project-dialogs/copy-progress";
import { commands } from "@/lib/bindings";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { useOnce } from "@/lib/hooks";
import { tc } from "@/lib/i18n";
import { toastNormal, toastSuccess } from "@/lib/toast";

export function BackupProjectDialog({
  projectPath,
  header,
  dialog,
}: {
  projectPath: string;
  header?: ReactNode;
  dialog: DialogContext<unknown>;
}) {
  const progress = useProgress("");
  const cancel = useRef<() => Promise<void>>(async () => {});
  useOnce(() => {
    const [cancelCall, result] = callAsyncCommand(commands.projectCreateBackup, { projectPath }, progress.push);
    cancel.current = cancelCall;
    result.then(
      (value) => {
        if (header === undefined) {
          if (value === CANCELLED) toastNormal(tc("projects:toast:backup canceled"));
          else toastSuccess(tc("projects:toast:backup succeeded"));
        }
        dialog.close(value);
      },
      (error) => dialog.error(error),
    );
  });
  return (
    <>
      <DialogTitle>{header ?? tc("projects:dialog:backup header")}</DialogTitle>
      <p>{tc("projects:dialog:creating backup...")}</p>
      <ProgressLines feed={progress} />
      <LastProceed feed={progress} fallback={COLLECTING_FILES} />
      <DialogFooter>
        <Button onClick={() => void cancel.current()}>{tc("general:button:cancel")}</Button>
      </DialogFooter>
    </>
  );
}
