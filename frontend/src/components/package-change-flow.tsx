// The change flow of a project's packages: ask the program what a change
// implies, show it, and apply exactly what the user saw.

import { Fragment, useEffect, useState } from "react";
import { useMutation } from "@tanstack/react-query";
import { CircleAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { commands } from "@/lib/bindings";
import type { UiBasePackageInfo, UiPendingProjectChanges, UiProjectDetails } from "@/lib/bindings-types";
import { CANCELLED } from "@/lib/call-async-command";
import { DialogFooter, DialogTitle, openDialog, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import {
  buildChangeRows,
  ChangeKind,
  changelogLink,
  conflictDisplayName,
  isMissingDependenciesError,
  needsCarefulApply,
  sendChangeRequest,
  type ChangeRequest,
  type PackageChangeRow,
} from "@/lib/package-changes";
import { runWatched, type InstallWatch } from "@/lib/package-install-progress";
import { InstallCancelButton, PackageInstallProgressWhenListed } from "@/components/package-install-progress";
import { showMissingDependencies } from "@/components/project-dialogs/MissingDependenciesDialog";
import { queryClient } from "@/lib/query-client";
import { reportThrownError, toastInfo, toastSuccess, toastThrownError } from "@/lib/toast";
import { packageDisplayName } from "@/lib/package-rows";
import { folderNameOf } from "@/lib/projects";
import { toVersionString } from "@/lib/version";
import { projectDetailsKey } from "@/lib/project-list-queries";

export const POST_PACKAGE_CHANGES = "post-package-changes";
export const CAREFUL_APPLY_DELAY_MS = 1000;

export function changeMutationKey(projectPath: string) {
  return ["projectApplyChanges", projectPath] as const;
}

function showSuccess(request: ChangeRequest) {
  switch (request.type) {
    case "install":
      toastSuccess(
        tc("projects:manage:toast:package installed", {
          name: packageDisplayName(request.pkg),
          version: toVersionString(request.pkg.version),
        }),
      );
      if (request.hasUnityIncompatibleLatest) toastInfo(tc("projects:manage:toast:the package has newer latest with incompatible unity"));
      return;
    case "remove":
      toastSuccess(tc("projects:manage:toast:package removed", { name: request.displayName }));
      return;
    case "resolve":
      toastSuccess(tc("projects:manage:toast:resolved"));
      return;
    case "reinstallAll":
      toastSuccess(tc("projects:manage:toast:all packages reinstalled"));
      return;
    case "upgradeAll":
    case "bulkInstalled":
      toastSuccess(
        tc(
          request.type === "upgradeAll"
            ? "projects:manage:toast:all packages upgraded"
            : "projects:manage:toast:selected packages installed",
        ),
      );
      if (request.hasUnityIncompatibleLatest) toastInfo(tc("projects:manage:toast:some package has newer latest with incompatible unity"));
      return;
    case "bulkRemoved":
      toastSuccess(tc("projects:manage:toast:selected packages removed"));
      return;
    case "bulkReinstalled":
      toastSuccess(tc("projects:manage:toast:selected packages reinstalled"));
      return;
  }
}

// The confirmed changes being applied: the packages' progress and the Cancel.
function ApplyingChangesView({ watch }: { watch: InstallWatch }) {
  return (
    <>
      <DialogTitle>{tc("projects:manage:button:apply changes")}</DialogTitle>
      <PackageInstallProgressWhenListed watch={watch} intro={<p>{tc("projects:manage:dialog:applying changes")}</p>} />
      <DialogFooter>
        <InstallCancelButton watch={watch} />
      </DialogFooter>
    </>
  );
}

export async function applyChangeRequest(projectPath: string, request: ChangeRequest): Promise<void> {
  try {
    const installed = queryClient.getQueryData<UiProjectDetails>(projectDetailsKey(projectPath))?.installed_packages;
    try {
      const changes = await sendChangeRequest(projectPath, request);
      using handle = openDialog();
      const confirmed = await handle.ask(PackageChangeDialog, { changes, installed, projectName: folderNameOf(projectPath) });
      if (confirmed !== true) return;
      const applied = await runWatched(
        projectPath,
        (watch) => handle.replace(<ApplyingChangesView watch={watch} />),
        () => commands.projectApplyPendingChanges({ projectPath, changesVersion: changes.changes_version }),
      );
      if (applied === CANCELLED) toastInfo(tc("projects:manage:toast:changes cancelled"));
      else showSuccess(request);
    } catch (error) {
      if (!isMissingDependenciesError(error)) throw error;
      await showMissingDependencies(error);
    }
  } finally {
    refreshAfterPackageChanges(projectPath);
  }
}

// What a page reads again once packages of `projectPath` were changed, here
// or by another page.
export function refreshAfterPackageChanges(projectPath: string): void {
  document.dispatchEvent(new CustomEvent(POST_PACKAGE_CHANGES));
  void queryClient.invalidateQueries({ queryKey: projectDetailsKey(projectPath) });
  void queryClient.invalidateQueries({ queryKey: ["environmentPackages"] });
}

export function usePackageChangeMutation(projectPath: string) {
  return useMutation({
    mutationKey: changeMutationKey(projectPath),
    mutationFn: (request: ChangeRequest) => applyChangeRequest(projectPath, request),
    onError: (error) => {
      reportThrownError(error);
    },
  });
}

const LINE_KEYS: Record<ChangeKind, string> = {
  [ChangeKind.Install]: "projects:manage:dialog:install package",
  [ChangeKind.BreakingUpgrade]: "projects:manage:dialog:upgrade package",
  [ChangeKind.Upgrade]: "projects:manage:dialog:upgrade package",
  [ChangeKind.Downgrade]: "projects:manage:dialog:downgrade package",
  [ChangeKind.RemoveRequested]: "projects:manage:dialog:uninstall package as requested",
  [ChangeKind.RemoveUnused]: "projects:manage:dialog:uninstall package as unused",
  [ChangeKind.RemoveLegacy]: "projects:manage:dialog:uninstall package as legacy",
  [ChangeKind.Reinstall]: "projects:manage:dialog:reinstall package",
};

function ChangeLine({ row }: { row: PackageChangeRow }) {
  const breaking = row.type === ChangeKind.BreakingUpgrade;
  const link = row.version ? changelogLink(row.changelogUrl) : null;
  return (
    <div className={breaking ? "flex items-center gap-2 p-1 bg-warning/10" : "flex items-center gap-2 p-1"} data-change-kind={row.type}>
      <p className="grow">
        {tc(LINE_KEYS[row.type], {
          name: row.displayName,
          version: row.version ? toVersionString(row.version) : "",
          previousVersion: row.previousVersion ? toVersionString(row.previousVersion) : "",
        })}
      </p>
      {breaking && (
        <span className="flex items-center gap-1 text-warning text-sm">
          <CircleAlert className="size-4" />
          {tc("projects:manage:dialog:breaking changes")}
        </span>
      )}
      {link && (
        <Button size="sm" variant="ghost" onClick={() => void commands.utilOpenUrl({ url: link }).catch(toastThrownError)}>
          {tc("projects:manage:button:see changelog")}
        </Button>
      )}
    </div>
  );
}

function WarningNote({ children }: { children: React.ReactNode }) {
  return (
    <div className="flex gap-2 items-start border border-warning rounded-md p-2 text-warning">
      <CircleAlert className="size-5 shrink-0" />
      <p>{children}</p>
    </div>
  );
}

export function PackageChangeDialog({
  changes,
  installed,
  projectName,
  dialog,
}: {
  changes: UiPendingProjectChanges;
  installed: [string, UiBasePackageInfo][] | undefined;
  // The project's name as its page shows it.
  projectName: string;
  dialog: DialogContext<boolean>;
}) {
  const groups = buildChangeRows(changes, installed);
  const careful = needsCarefulApply(changes, groups);
  const [held, setHeld] = useState(careful);
  useEffect(() => {
    if (!careful) return;
    const timer = setTimeout(() => setHeld(false), CAREFUL_APPLY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [careful]);

  const name = (pkg: string) => conflictDisplayName(pkg, changes, installed, projectName);
  const versionConflicts = changes.conflicts.filter(([, c]) => c.packages.length > 0);
  const unityConflicts = changes.conflicts.filter(([, c]) => c.unity_conflict);
  const unlocked = changes.conflicts.flatMap(([, c]) => c.unlocked_names);
  const legacy = [...changes.remove_legacy_files, ...changes.remove_legacy_folders];
  const hasBreaking = groups.some((g) => g[0].type === ChangeKind.BreakingUpgrade);

  return (
    <>
      <DialogTitle>{tc("projects:manage:button:apply changes")}</DialogTitle>
      <div className="flex flex-col gap-2 min-h-0">
        <p>{tc("projects:manage:dialog:confirm changes description")}</p>
        {hasBreaking && <WarningNote>{tc("projects:manage:dialog:note breaking changes")}</WarningNote>}
        {changes.conflicts.length > 0 && <WarningNote>{tc("projects:manage:dialog:note incompatibility")}</WarningNote>}
        <div className="overflow-y-scroll max-h-[50vh] flex flex-col gap-1" data-testid="package-changes">
          {groups.map((group, i) => (
            <Fragment key={group[0].type}>
              {i > 0 && <hr />}
              {group.map((row) => (
                <ChangeLine key={row.packageId} row={row} />
              ))}
            </Fragment>
          ))}
          {versionConflicts.length > 0 && (
            <>
              <p className="text-destructive font-bold">
                {tc("projects:manage:dialog:package version conflicts", { count: versionConflicts.length })}
              </p>
              {versionConflicts.map(([pkg, c]) => (
                <p key={pkg}>{tc("projects:manage:dialog:conflicts with", { pkg: name(pkg), other: c.packages.map(name).join(", ") })}</p>
              ))}
            </>
          )}
          {unityConflicts.length > 0 && (
            <>
              <p className="text-destructive font-bold">
                {tc("projects:manage:dialog:unity version conflicts", { count: unityConflicts.length })}
              </p>
              {unityConflicts.map(([pkg]) => (
                <p key={pkg}>{tc("projects:manage:dialog:package not supported your unity", { pkg: name(pkg) })}</p>
              ))}
            </>
          )}
          {legacy.length > 0 && (
            <>
              <p className="font-bold">{tc("projects:manage:dialog:files and directories are removed as legacy")}</p>
              {legacy.map((path, i) => (
                <p key={i}>{path}</p>
              ))}
            </>
          )}
          {unlocked.length > 0 && (
            <>
              <p className="font-bold">{tc("projects:manage:dialog:packages installed in the following directories will be removed")}</p>
              {unlocked.map((folder, i) => (
                <p key={i}>{folder}</p>
              ))}
            </>
          )}
        </div>
      </div>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button variant={careful ? "destructive" : "warning"} disabled={held} onClick={() => dialog.close(true)}>
          {tc("projects:manage:button:apply")}
        </Button>
      </DialogFooter>
    </>
  );
}
