// How a migration treats the project: in place, on a copy, or after a backup.

import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";

export type MigrationChoice = "none" | "copy" | "backupArchive" | null;

export function MigrationChoiceDialog({ header, dialog }: { header: ReactNode; dialog: DialogContext<MigrationChoice> }) {
  return (
    <>
      <DialogTitle>{header}</DialogTitle>
      <p>{tc("projects:dialog:vpm migrate description")}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button onClick={() => dialog.close("backupArchive")}>{tc("projects:button:backup and migrate")}</Button>
        <Button onClick={() => dialog.close("copy")}>{tc("projects:button:migrate copy")}</Button>
        <Button variant="destructive" onClick={() => dialog.close("none")}>
          {tc("projects:button:migrate in-place")}
        </Button>
      </DialogFooter>
    </>
  );
}
