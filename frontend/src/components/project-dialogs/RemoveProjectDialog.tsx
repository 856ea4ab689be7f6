// Removing a project from the list, with or without its folder.

import { useState } from "react";
import { useRouter } from "@tanstack/react-router";
import { Button } from "@/components/ui/button";
import { knownProjectPath } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import type { UiProject } from "@/lib/bindings-types";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { folderNameOf } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY } from "@/lib/project-list-queries";
import { reportThrownError, toastSuccess } from "@/lib/toast";

export function RemoveProjectDialog({
  project,
  dialog,
}: {
  project: Pick<UiProject, "path" | "is_exists">;
  dialog: DialogContext<boolean>;
}) {
  // A dialog shown outside the routed pages (on its own in a test) has no page to leave.
  const router = useRouter({ warn: false });
  const [removing, setRemoving] = useState(false);
  const remove = async (directory: boolean) => {
    setRemoving(true);
    let removed = false;
    try {
      await commands.environmentRemoveProjectByPath({ projectPath: project.path, directory });
      toastSuccess(tc("projects:toast:project removed"));
      removed = true;
    } catch (error) {
      reportThrownError(error);
    }
    dialog.close(removed);
    await queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
    const location = router?.state.location;
    const shown =
      location?.pathname.replace(/\/$/, "") === "/projects/manage" ? (location.search as { project?: string }).project : undefined;
    if (shown !== undefined && knownProjectPath(shown) === project.path) {
      router?.history.back();
    }
  };
  return (
    <>
      <DialogTitle>{tc("projects:remove project")}</DialogTitle>
      <p>
        {removing ? tc("projects:dialog:removing...") : tc("projects:dialog:warn removing project", { name: folderNameOf(project.path) })}
      </p>
      <DialogFooter>
        <Button disabled={removing} onClick={() => dialog.close(false)}>
          {tc("general:button:cancel")}
        </Button>
        <Button disabled={removing} onClick={() => void remove(false)}>
          {tc("projects:button:remove from list")}
        </Button>
        <Button variant="destructive" disabled={removing || !project.is_exists} onClick={() => void remove(true)}>
          {tc("projects:button:remove directory")}
        </Button>
      </DialogFooter>
    </>
  );
}
