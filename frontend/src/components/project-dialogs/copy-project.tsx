// Copying a project: its new name and place, the copy, and its page.

import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { COLLECTING_FILES, ProgressLines, useProgress } from "@/components/project-dialogs/copy-progress";
import { NewProjectPathHint, ProjectNameCheckHint, projectNameAllowsCreate, useProjectNameCheck } from "@/components/TemplateSelect";
import { projectSearch } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { DialogFooter, DialogTitle, openDialog, type DialogContext } from "@/lib/dialog";
import { pathSeparator } from "@/lib/global-info";
import { useOnce } from "@/lib/hooks";
import { tc, useText } from "@/lib/i18n";
import { folderNameOf, parentFolderOf, type NavigateToProject } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY, projectDetailsKey } from "@/lib/project-list-queries";
import { reportThrownError, toastError, toastSuccess } from "@/lib/toast";

function CopyProjectDialog({ sourcePath, dialog }: { sourcePath: string; dialog: DialogContext<string | null> }) {
  const [name, setName] = useState(`${folderNameOf(sourcePath)}-Copy`);
  const [target, setTarget] = useState(parentFolderOf(sourcePath));
  const check = useProjectNameCheck(target, name.trim());
  const newPath = `${target}${pathSeparator()}${name.trim()}`;
  const nameLabel = useText("projects:dialog:project name");
  const locationLabel = useText("setup:project-path:heading");
  const pick = async () => {
    try {
      const result = await commands.utilPickDirectory({ current: target });
      if (result.type === "InvalidSelection") toastError(tc("general:toast:invalid directory"));
      else if (result.type === "Successful") setTarget(result.new_path);
    } catch (error) {
      reportThrownError(error);
    }
  };
  return (
    <>
      <DialogTitle>{tc("projects:dialog:copy project", { name: folderNameOf(sourcePath) })}</DialogTitle>
      <Input value={name} onChange={(e) => setName(e.target.value)} aria-label={nameLabel} />
      <div className="flex gap-2">
        <Input value={target} readOnly aria-label={locationLabel} />
        <Button onClick={() => void pick()}>{tc("general:button:select")}</Button>
      </div>
      <NewProjectPathHint path={newPath} />
      <ProjectNameCheckHint projectNameCheckState={check} />
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button disabled={!projectNameAllowsCreate(check)} onClick={() => dialog.close(newPath)}>
          {tc("projects:button:create")}
        </Button>
      </DialogFooter>
    </>
  );
}

function CopyingProjectDialog({ sourcePath, newPath, dialog }: { sourcePath: string; newPath: string; dialog: DialogContext<unknown> }) {
  const progress = useProgress(COLLECTING_FILES);
  useOnce(() => {
    const [, result] = callAsyncCommand(commands.environmentCopyProject, { sourcePath, newPath }, progress.push);
    result.then(
      (value) => dialog.close(value),
      (error) => dialog.error(error),
    );
  });
  return (
    <>
      <DialogTitle>{tc("projects:dialog:copy project", { name: folderNameOf(sourcePath) })}</DialogTitle>
      <p>{tc("projects:dialog:copying...")}</p>
      <ProgressLines feed={progress} />
      <p>{tc("projects:do not close")}</p>
      <DialogFooter>
        <Button disabled>{tc("general:button:cancel")}</Button>
      </DialogFooter>
    </>
  );
}

export async function startCopyProject(sourcePath: string, navigate?: NavigateToProject) {
  using handle = openDialog();
  const newPath = await handle.ask(CopyProjectDialog, { sourcePath });
  if (newPath === null) return;
  const copied = await handle.ask(CopyingProjectDialog, { sourcePath, newPath });
  handle.close();
  // The program removes a cancelled copy: there is nothing to report or show.
  if (copied === CANCELLED) return;
  toastSuccess(tc("projects:toast:successfully copied project", { name: folderNameOf(sourcePath) }));
  await Promise.all([
    queryClient.invalidateQueries({ queryKey: projectDetailsKey(sourcePath) }),
    queryClient.invalidateQueries({ queryKey: PROJECTS_KEY }),
  ]);
  if (navigate) await navigate({ to: "/projects/manage", search: await projectSearch(newPath), replace: true });
}
