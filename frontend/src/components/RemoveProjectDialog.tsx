// Dialogs and flows shared by the project list and the project page:
// removing, backing up and copying a project, and opening it in Unity.

import { useRef, useState, useSyncExternalStore, type ComponentProps, type ReactNode } from "react";
import { useRouter } from "@tanstack/react-router";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Progress } from "@/components/ui/progress";
import { ProjectNameCheckHint, projectNameAllowsCreate, useProjectNameCheck } from "@/components/TemplateSelect";
import { commands } from "@/lib/bindings";
import type { UiProject, UiUnityVersions } from "@/lib/bindings-types";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { DialogFooter, DialogTitle, openDialog, showDialog, type DialogContext } from "@/lib/dialog";
import { pathSeparator } from "@/lib/global-info";
import { tc } from "@/lib/i18n";
import { folderNameOf, parentFolderOf, type NavigateToProject } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { toastError, toastNormal, toastSuccess, toastThrownError } from "@/lib/toast";
import { parseUnityVersion } from "@/lib/version";
import { useOnce } from "@/lib/hooks";

// Shown before the first file is reached; the program sends no text for it.
const COLLECTING_FILES = "Collecting files...";

export interface FileCopyProgress {
  total: number;
  proceed: number;
  last_proceed: string;
}

// Files are copied in parallel, so progress may arrive out of order.
export function nextProgress(shown: FileCopyProgress, incoming: FileCopyProgress): FileCopyProgress {
  return shown.proceed > incoming.proceed ? shown : incoming;
}

function useProgress(initialText: string) {
  const [progress, setProgress] = useState<FileCopyProgress>({ total: 1, proceed: 0, last_proceed: initialText });
  const onProgress = (incoming: FileCopyProgress) => setProgress((shown) => nextProgress(shown, incoming));
  return [progress, onProgress] as const;
}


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
      await commands.environmentRemoveProjectByPath(project.path, directory);
      toastSuccess(tc("projects:toast:project removed"));
      removed = true;
    } catch (error) {
      console.error(error);
      toastThrownError(error);
    }
    dialog.close(removed);
    await queryClient.invalidateQueries({ queryKey: ["environmentProjects"] });
    const location = router?.state.location;
    if (location?.pathname.replace(/\/$/, "") === "/projects/manage" && (location.search as { projectPath?: string }).projectPath === project.path) {
      router?.history.back();
    }
  };
  return (
    <>
      <DialogTitle>{tc("projects:remove project")}</DialogTitle>
      <p>
        {removing
          ? tc("projects:dialog:removing...")
          : tc("projects:dialog:warn removing project", { name: folderNameOf(project.path) })}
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

function ProgressLines({ progress }: { progress: FileCopyProgress }) {
  return (
    <>
      <p>{tc("projects:dialog:proceed k/n", { count: progress.proceed, total: progress.total })}</p>
      <Progress value={progress.proceed} max={progress.total} />
    </>
  );
}

export function BackupProjectDialog({
  projectPath,
  header,
  dialog,
}: {
  projectPath: string;
  header?: ReactNode;
  dialog: DialogContext<unknown>;
}) {
  const [progress, onProgress] = useProgress("");
  const cancel = useRef<() => Promise<void>>(async () => {});
  useOnce(() => {
    const [cancelCall, result] = callAsyncCommand(commands.projectCreateBackup, [projectPath], onProgress);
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
      <ProgressLines progress={progress} />
      <p className="whitespace-nowrap overflow-hidden text-ellipsis">{progress.last_proceed || COLLECTING_FILES}</p>
      <DialogFooter>
        <Button onClick={() => void cancel.current()}>{tc("general:button:cancel")}</Button>
      </DialogFooter>
    </>
  );
}

function CopyProjectDialog({ sourcePath, dialog }: { sourcePath: string; dialog: DialogContext<string | null> }) {
  const [name, setName] = useState(`${folderNameOf(sourcePath)}-Copy`);
  const [target, setTarget] = useState(parentFolderOf(sourcePath));
  const check = useProjectNameCheck(target, name.trim());
  const newPath = `${target}${pathSeparator()}${name.trim()}`;
  const pick = async () => {
    try {
      const result = await commands.utilPickDirectory(target);
      if (result.type === "InvalidSelection") toastError(tc("general:toast:invalid directory"));
      else if (result.type === "Successful") setTarget(result.new_path);
    } catch (error) {
      console.error(error);
      toastThrownError(error);
    }
  };
  return (
    <>
      <DialogTitle>{tc("projects:dialog:copy project", { name: folderNameOf(sourcePath) })}</DialogTitle>
      <Input value={name} onChange={(e) => setName(e.target.value)} aria-label="project name" />
      <div className="flex gap-2">
        <Input value={target} readOnly aria-label="location" />
        <Button onClick={() => void pick()}>{tc("general:button:select")}</Button>
      </div>
      <p className="text-sm">{tc("projects:hint:path of creating project", { path: newPath }, { path: PathText })}</p>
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

function PathText({ children }: { children?: React.ReactNode }) {
  return <span className="font-mono">{children}</span>;
}

function CopyingProjectDialog({ sourcePath, newPath, dialog }: { sourcePath: string; newPath: string; dialog: DialogContext<unknown> }) {
  const [progress, onProgress] = useProgress(COLLECTING_FILES);
  useOnce(() => {
    const [, result] = callAsyncCommand(commands.environmentCopyProject, [sourcePath, newPath], onProgress);
    result.then((value) => dialog.close(value), (error) => dialog.error(error));
  });
  return (
    <>
      <DialogTitle>{tc("projects:dialog:copy project", { name: folderNameOf(sourcePath) })}</DialogTitle>
      <p>{tc("projects:dialog:copying...")}</p>
      <ProgressLines progress={progress} />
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
    queryClient.invalidateQueries({ queryKey: ["projectDetails", sourcePath] }),
    queryClient.invalidateQueries({ queryKey: ["environmentProjects"] }),
  ]);
  if (navigate) await navigate({ to: "/projects/manage", search: { projectPath: newPath }, replace: true });
}

// --- opening a project in Unity ---------------------------------------------

// The projects whose open flow is running. A flow ends only after the program
// has launched the editor (or refused), so a second editor cannot be started
// on the same project while the first one is still starting.
const openingProjects = new Set<string>();
const openingListeners = new Set<() => void>();

function setOpening(projectPath: string, opening: boolean) {
  if (opening) openingProjects.add(projectPath);
  else openingProjects.delete(projectPath);
  for (const listener of [...openingListeners]) listener();
}

export function isOpeningUnity(projectPath: string): boolean {
  return openingProjects.has(projectPath);
}

function useOpeningUnity(projectPath: string): boolean {
  return useSyncExternalStore(
    (listener) => {
      openingListeners.add(listener);
      return () => openingListeners.delete(listener);
    },
    () => openingProjects.has(projectPath),
  );
}

export const OPEN_UNITY_DELAY_MS = 1000;
export const OPEN_UNITY_REFRESH_MS = 3000;

// Runs the open flow unless one runs for the project already; the button stays
// blocked for at least OPEN_UNITY_DELAY_MS.
export async function openUnityOnce(projectPath: string, run: () => Promise<void>): Promise<boolean> {
  if (openingProjects.has(projectPath)) return false;
  setOpening(projectPath, true);
  const started = Date.now();
  try {
    await run();
  } finally {
    const rest = OPEN_UNITY_DELAY_MS - (Date.now() - started);
    if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    setOpening(projectPath, false);
  }
  return true;
}

export function OpenUnityButton({
  projectPath,
  unityVersion,
  unityRevision,
  disabled,
  ...props
}: {
  projectPath: string;
  unityVersion: string | null;
  unityRevision: string | null;
} & Omit<ComponentProps<typeof Button>, "onClick">) {
  const opening = useOpeningUnity(projectPath);
  const onClick = async () => {
    const ran = await openUnityOnce(projectPath, () => startOpenUnity(projectPath, unityVersion, unityRevision));
    if (ran) setTimeout(() => void queryClient.invalidateQueries({ queryKey: ["environmentProjects"] }), OPEN_UNITY_REFRESH_MS);
  };
  return (
    <Button disabled={disabled || opening} onClick={() => void onClick()} {...props}>
      {tc("projects:button:open unity")}
    </Button>
  );
}

// The same version from the other release line: China builds end in "c" and digits.
export function alternativeUnityVersion(version: string): string {
  const parsed = parseUnityVersion(version);
  if (parsed?.chinaIncrement == null) return `${version}c1`;
  return version.replace(/c\d+$/, "");
}

export async function startOpenUnity(projectPath: string, version: string | null, revision: string | null): Promise<void> {
  try {
    if (version === null) {
      toastError(tc("projects:toast:invalid project unity version"));
      return;
    }
    let [versions, remembered] = await Promise.all([commands.environmentUnityVersions(), commands.projectGetUnityPath(projectPath)]);
    const matching = (list: UiUnityVersions, v: string) => list.unity_paths.filter(([, text]) => text === v);
    let candidates = matching(versions, version);
    if (candidates.length === 0 && (await commands.environmentIsLoadingFromUnityHubInProgress())) {
      toastNormal(tc("projects:toast:loading unity from unity hub"));
      await commands.environmentWaitForUnityHubUpdate();
      versions = await commands.environmentUnityVersions();
      candidates = matching(versions, version);
    }
    if (candidates.length === 0) {
      const alternative = alternativeUnityVersion(version);
      const alternatives = matching(versions, alternative);
      if (alternatives.length > 0) {
        const china = parseUnityVersion(version)?.chinaIncrement == null;
        const use = await showDialog(OfferAlternativeDialog, { expected: version, found: alternative, china });
        if (!use) return;
        candidates = alternatives;
      } else if (revision) {
        await showDialog(UnityNotFoundDialog, { version, link: `unityhub://${version}/${revision}` });
        return;
      } else {
        toastError(tc("projects:toast:match version unity not found", { unity: version }));
        return;
      }
    }
    let unityPath: string;
    if (candidates.length === 1) {
      unityPath = candidates[0][0];
      if (remembered && remembered !== unityPath) void commands.projectSetUnityPath(projectPath, null).catch(console.error);
    } else if (remembered && candidates.some(([path]) => path === remembered)) {
      unityPath = remembered;
    } else {
      const choice = await showDialog(SelectUnityDialog, { unityVersions: candidates, supportKeepUsing: true });
      if (choice === null) return;
      if (choice.keepUsingThisVersion) void commands.projectSetUnityPath(projectPath, choice.unityPath).catch(console.error);
      unityPath = choice.unityPath;
    }
    if (await commands.projectOpenUnity(projectPath, unityPath)) toastNormal(tc("projects:toast:opening unity..."));
    else toastError(tc("projects:toast:unity already running"));
  } catch (error) {
    console.error(error);
    toastThrownError(error);
  }
}

function OfferAlternativeDialog({
  expected,
  found,
  china,
  dialog,
}: {
  expected: string;
  found: string;
  china: boolean;
  dialog: DialogContext<boolean>;
}) {
  return (
    <>
      <DialogTitle>{tc(china ? "projects:dialog:unity not found but china found" : "projects:dialog:unity not found but international found")}</DialogTitle>
      <p>
        {china
          ? tc("projects:dialog:unity version of the project not found but china found", { expectedUnity: expected, chinaUnity: found })
          : tc("projects:dialog:unity version of the project not found but international found", {
              expectedUnity: expected,
              internationalUnity: found,
            })}
      </p>
      <DialogFooter>
        <Button onClick={() => dialog.close(true)}>
          {tc(china ? "projects:dialog:use china version" : "projects:dialog:use international version")}
        </Button>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}

function UnityNotFoundDialog({ version, link, dialog }: { version: string; link: string; dialog: DialogContext<void> }) {
  return (
    <>
      <DialogTitle>{tc("projects:dialog:unity not found")}</DialogTitle>
      <p>{tc("projects:dialog:unity version of the project not found", { unity: version })}</p>
      <DialogFooter>
        <Button onClick={() => void commands.utilOpenUrlNocheck(link).catch(toastThrownError)}>{tc("projects:dialog:open unity hub")}</Button>
        <Button onClick={() => dialog.close()}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}

export function SelectUnityDialog({
  unityVersions,
  supportKeepUsing = false,
  dialog,
}: {
  unityVersions: [string, string, boolean][];
  supportKeepUsing?: boolean;
  dialog: DialogContext<{ unityPath: string; keepUsingThisVersion: boolean } | null>;
}) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [keep, setKeep] = useState(false);
  return (
    <>
      <DialogTitle>{tc("projects:dialog:select unity header")}</DialogTitle>
      <p>{tc("projects:dialog:multiple unity found")}</p>
      {supportKeepUsing && (
        <label className="flex items-center gap-2">
          <Checkbox checked={keep} onCheckedChange={(v) => setKeep(v === true)} />
          {tc("projects:dialog:keep using this version")}
        </label>
      )}
      <div role="radiogroup" className="flex flex-col gap-1">
        {unityVersions.map(([path, version]) => (
          <label key={path} className="flex items-center gap-2">
            <input type="radio" name="unity" checked={chosen === path} onChange={() => setChosen(path)} />
            {`${version} (${path})`}
          </label>
        ))}
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button disabled={chosen === null} onClick={() => chosen && dialog.close({ unityPath: chosen, keepUsingThisVersion: keep })}>
          {tc("general:button:continue")}
        </Button>
      </DialogFooter>
    </>
  );
}

// --- migration building blocks ----------------------------------------------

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

export function MigrationCopyingDialog({ projectPath, header, dialog }: { projectPath: string; header: ReactNode; dialog: DialogContext<string> }) {
  const [progress, onProgress] = useProgress(COLLECTING_FILES);
  useOnce(() => {
    const [, result] = callAsyncCommand(commands.environmentCopyProjectForMigration, [projectPath], onProgress);
    result.then(
      (value) => (value === CANCELLED ? dialog.error(new Error("unexpectedly cancelled")) : dialog.close(value as string)),
      (error) => dialog.error(error),
    );
  });
  return (
    <>
      <DialogTitle>{header}</DialogTitle>
      <p>{tc("projects:pre-migrate copying...")}</p>
      <ProgressLines progress={progress} />
      <p>{tc("projects:do not close")}</p>
    </>
  );
}

// Migrates a legacy project to VPM packages, in place, as a copy, or after a backup.
export async function startVpmMigration(projectPath: string, navigate?: NavigateToProject): Promise<void> {
  using handle = openDialog();
  try {
    if (await commands.projectIsUnityLaunching(projectPath)) {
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
    handle.replace(
      <>
        <DialogTitle>{header}</DialogTitle>
        <p>{tc("projects:migrating...")}</p>
      </>,
    );
    await commands.projectMigrateProjectToVpm(target);
    toastSuccess(tc("projects:toast:project migrated"));
    await queryClient.invalidateQueries({ queryKey: ["environmentProjects"] });
    if (navigate) await navigate({ to: "/projects/manage", search: { projectPath: target } });
  } catch (error) {
    // The program's error log entry reaches the user as a toast.
    console.error(error);
  }
}
