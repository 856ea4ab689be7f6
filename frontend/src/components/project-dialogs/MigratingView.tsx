// A migration under way: once it puts packages into the project, how far
// they got, and the Cancel that stops it with the project as it was.

import type { ReactNode } from "react";
import { InstallCancelButton, PackageInstallProgressWhenListed } from "@/components/package-install-progress";
import { DialogFooter, DialogTitle } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import type { InstallWatch } from "@/lib/package-install-progress";

export function MigratingView({ title, watch, note }: { title: ReactNode; watch: InstallWatch; note?: ReactNode }) {
  return (
    <>
      <DialogTitle>{title}</DialogTitle>
      <p>{tc("projects:migrating...")}</p>
      {note}
      <PackageInstallProgressWhenListed watch={watch} />
      <DialogFooter>
        <InstallCancelButton watch={watch} />
      </DialogFooter>
    </>
  );
}
