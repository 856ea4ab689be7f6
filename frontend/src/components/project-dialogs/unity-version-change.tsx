// Changing the Unity version of a project: classify the change, warn in the
// words its class calls for, migrate, and let the editor finish the job.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { BackupProjectDialog } from "@/components/project-dialogs/BackupProjectDialog";
import { MigrationChoiceDialog, type MigrationChoice } from "@/components/project-dialogs/MigrationChoiceDialog";
import { MigrationCopyingDialog } from "@/components/project-dialogs/MigrationCopyingDialog";
import { MigratingView } from "@/components/project-dialogs/MigratingView";
import { showPackageFailure } from "@/components/project-dialogs/MissingDependenciesDialog";
import { SelectUnityDialog } from "@/components/project-dialogs/SelectUnityDialog";
import { projectSearch } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import type { UiProjectDetails, UiUnityVersions } from "@/lib/bindings-types";
import { callAsyncCommand, CANCELLED } from "@/lib/call-async-command";
import { DialogFooter, DialogTitle, openDialog, showDialog, type DialogContext } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { runWatched } from "@/lib/package-install-progress";
import type { NavigateToProject } from "@/lib/projects";
import { queryClient } from "@/lib/query-client";
import { PROJECTS_KEY, projectDetailsKey } from "@/lib/project-list-queries";
import { toastError, toastInfo, toastSuccess, toastThrownError } from "@/lib/toast";
import { compareUnityVersionString, parseUnityVersion } from "@/lib/version";

export const ZIRURO_UNITY_VERSIONS: readonly string[] = ["2019.4.31f1", "2022.3.6f1", "2022.3.22f1"];

export type ChangeKindName = "upgradePatchOrMinor" | "upgradeMajor" | "downgradePatchOrMinor" | "downgradeMajor" | "changeChina";

export interface UnityChange {
  kind: ChangeKindName;
  isVUR: boolean;
  isTargetVersionSupportedByVUR: boolean;
}

// Null when either version does not parse: nothing can be said about such a change.
export function classifyUnityChange(current: string, target: string, isVUR: boolean): UnityChange | null {
  const from = parseUnityVersion(current);
  const to = parseUnityVersion(target);
  if (!from || !to) return null;
  const order = compareUnityVersionString(current, target);
  const suffix = from.major === to.major ? "PatchOrMinor" : "Major";
  const kind: ChangeKindName = order === 0 ? "changeChina" : order > 0 ? `downgrade${suffix}` : `upgrade${suffix}`;
  return { kind, isVUR, isTargetVersionSupportedByVUR: isVUR && ZIRURO_UNITY_VERSIONS.includes(target) };
}

const WARNINGS: Record<ChangeKindName, [plain: string, unsupported: string]> = {
  changeChina: ["changing china releases", "changing china releases"],
  downgradeMajor: ["downgrade major", "downgrade major"],
  downgradePatchOrMinor: ["downgrade minor", "downgrade minor ziruro unsupported"],
  upgradePatchOrMinor: ["upgrade minor", "upgrade minor ziruro unsupported"],
  upgradeMajor: ["upgrade major", "upgrade major ziruro unsupported"],
};

export function changeWarningKey(change: UnityChange): string {
  const [plain, unsupported] = WARNINGS[change.kind];
  return `projects:manage:dialog:${change.isVUR && !change.isTargetVersionSupportedByVUR ? unsupported : plain}`;
}

export function isSupportedUpgrade(change: UnityChange): boolean {
  return change.isTargetVersionSupportedByVUR && (change.kind === "upgradePatchOrMinor" || change.kind === "upgradeMajor");
}

// The versions the project page offers, highest first; for a ZIRuro project
// the supported ones form a group of their own.
export function unityVersionChoices(versions: UiUnityVersions, isZiruro: boolean): [string[], string[]] {
  const distinct = [...new Set(versions.unity_paths.map(([, v]) => v))].sort((a, b) => compareUnityVersionString(b, a));
  if (!isZiruro) return [distinct, []];
  return [distinct.filter((v) => ZIRURO_UNITY_VERSIONS.includes(v)), distinct.filter((v) => !ZIRURO_UNITY_VERSIONS.includes(v))];
}

export interface MigrationBanner {
  key: string;
  version: string;
  mayUseChinaVariant: boolean;
}

export function migrationBanners(
  details: UiProjectDetails | undefined,
  versions: UiUnityVersions | undefined,
  isZiruro: boolean,
): MigrationBanner[] {
  if (!details || !versions || !details.unity_str || !isZiruro) return [];
  const banners: MigrationBanner[] = [];
  const current = details.unity_str;
  const recommended = versions.recommended_version;
  if (details.unity[0] === 2019) {
    banners.push({ key: "projects:manage:suggest unity migration", version: recommended, mayUseChinaVariant: true });
  }
  if (details.unity[0] === 2022 && compareUnityVersionString(current, recommended) < 0) {
    banners.push({ key: "projects:manage:suggest unity patch migration", version: recommended, mayUseChinaVariant: true });
  }
  if (parseUnityVersion(current)?.chinaIncrement != null) {
    banners.push({
      key: "projects:manage:suggest unity china to international migration",
      version: current.slice(0, current.indexOf("c")),
      mayUseChinaVariant: false,
    });
  }
  return banners;
}

function VersionNotFoundDialog({
  title,
  version,
  hubLink,
  dialog,
}: {
  title: ReactNode;
  version: string;
  hubLink: string | null;
  dialog: DialogContext<void>;
}) {
  return (
    <>
      <DialogTitle>{title}</DialogTitle>
      <p>{tc("projects:manage:dialog:exact version unity not found for patch migration description", { unity: version })}</p>
      <DialogFooter>
        {hubLink && (
          <Button onClick={() => void commands.utilOpenUrlNocheck({ url: hubLink }).catch(toastThrownError)}>
            {tc("projects:dialog:open unity hub")}
          </Button>
        )}
        <Button onClick={() => dialog.close()}>{tc("general:button:close")}</Button>
      </DialogFooter>
    </>
  );
}

function ConfirmChangeDialog({
  title,
  text,
  button,
  dialog,
}: {
  title: ReactNode;
  text: ReactNode;
  button: ReactNode;
  dialog: DialogContext<MigrationChoice>;
}) {
  return (
    <>
      <DialogTitle>{title}</DialogTitle>
      <p className="text-destructive">{text}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close(null)}>{tc("general:button:cancel")}</Button>
        <Button variant="destructive" onClick={() => dialog.close("none")}>
          {button}
        </Button>
      </DialogFooter>
    </>
  );
}

type MigrationResult = { type: "ExistsWithNonZero"; status: string } | { type: "FinishedSuccessfully" };
export const MAX_LOG_LINES = 200;

// Keeps the newest lines; one more than the limit shows once it is exceeded.
export function appendLine(lines: [number, string][], line: [number, string]): [number, string][] {
  const next = [...lines, line];
  return lines.length > MAX_LOG_LINES ? next.slice(1) : next;
}

function MigrationLogDialog({
  title,
  projectPath,
  unityPath,
  dialog,
}: {
  title: ReactNode;
  projectPath: string;
  unityPath: string;
  dialog: DialogContext<MigrationResult | typeof CANCELLED>;
}) {
  const [lines, setLines] = useState<[number, string][]>([]);
  const counter = useRef(0);
  const panel = useRef<HTMLDivElement>(null);
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const [, result] = callAsyncCommand(commands.projectCallUnityForMigration, { projectPath, unityPath }, (line: string) => {
      counter.current += 1;
      const entry: [number, string] = [counter.current, line];
      setLines((old) => appendLine(old, entry));
    });
    result.then(
      (value) => dialog.close(value),
      (error) => dialog.error(error),
    );
  }, [dialog, projectPath, unityPath]);
  useEffect(() => {
    panel.current?.scrollTo({ top: panel.current.scrollHeight });
  }, [lines]);
  return (
    <>
      <DialogTitle>{title}</DialogTitle>
      <p>{tc("projects:manage:dialog:unity migrate finalizing...")}</p>
      <p>{tc("projects:do not close")}</p>
      <div ref={panel} className="font-mono text-sm h-[50vh] overflow-y-auto whitespace-pre">
        {lines.map(([n, text]) => (
          <p key={n}>{text}</p>
        ))}
      </div>
    </>
  );
}

export async function startChangeUnityVersion({
  projectPath,
  version,
  currentUnityVersion,
  isVURProject,
  mayUseChinaVariant = false,
  navigate,
}: {
  projectPath: string;
  version: string;
  currentUnityVersion: string;
  isVURProject: boolean;
  mayUseChinaVariant?: boolean;
  navigate?: NavigateToProject;
}): Promise<void> {
  try {
    // A project without a known version is changed with the general warning.
    const change = classifyUnityChange(currentUnityVersion, version, isVURProject) ?? {
      kind: "upgradeMajor" as const,
      isVUR: isVURProject,
      isTargetVersionSupportedByVUR: false,
    };
    if (await commands.projectIsUnityLaunching({ projectPath })) {
      toastError(tc("projects:toast:close unity before migration"));
      return;
    }
    const title = tc(
      isSupportedUpgrade(change) ? "projects:manage:dialog:unity migrate header" : "projects:manage:dialog:unity change version header",
    );
    const versions = await commands.environmentUnityVersions();
    let installations = versions.unity_paths.filter(([, v]) => v === version);
    if (installations.length === 0 && mayUseChinaVariant && parseUnityVersion(version)?.chinaIncrement == null) {
      installations = versions.unity_paths.filter(([, v]) => v === `${version}c1`);
    }
    if (installations.length === 0) {
      const hubLink =
        compareUnityVersionString(version, versions.recommended_version) === 0 ? versions.install_recommended_version_link : null;
      await showDialog(VersionNotFoundDialog, { title, version, hubLink });
      return;
    }

    using handle = openDialog();
    let choice: MigrationChoice;
    if (isSupportedUpgrade(change) && change.kind === "upgradePatchOrMinor") {
      choice = await handle.ask(ConfirmChangeDialog, {
        title,
        text: tc("projects:dialog:migrate unity2022 patch description", { unity: version }),
        button: tc("projects:button:migrate in-place"),
      });
    } else if (isSupportedUpgrade(change)) {
      choice = await handle.ask(MigrationChoiceDialog, { header: title });
    } else {
      choice = await handle.ask(ConfirmChangeDialog, {
        title,
        text: tc(changeWarningKey(change)),
        button: tc("projects:button:change unity version"),
      });
    }
    if (choice === null) return;

    let unityPath = installations[0][0];
    if (installations.length > 1) {
      const picked = await handle.ask(SelectUnityDialog, { unityVersions: installations });
      if (picked === null) return;
      unityPath = picked.unityPath;
    }

    let target = projectPath;
    if (choice === "copy") {
      target = await handle.ask(MigrationCopyingDialog, { projectPath, header: title });
    } else if (choice === "backupArchive") {
      const backup = await handle.ask(BackupProjectDialog, { projectPath, header: title });
      if (backup === CANCELLED) return;
    }

    const doNotClose = <p>{tc("projects:do not close")}</p>;
    handle.replace(
      <>
        <DialogTitle>{title}</DialogTitle>
        <p>{tc("projects:migrating...")}</p>
        {doNotClose}
      </>,
    );
    if (isVURProject && change.kind === "upgradeMajor" && version.startsWith("2022.")) {
      const migrated = await runWatched(
        target,
        (watch) => handle.replace(<MigratingView title={title} watch={watch} note={doNotClose} />),
        () => commands.projectMigrateProjectTo2022({ projectPath: target }),
      );
      if (migrated === CANCELLED) {
        toastInfo(tc("projects:toast:migration cancelled"));
        return;
      }
    }
    const result = await handle.askClosing(MigrationLogDialog, { title, projectPath: target, unityPath });
    if (result === CANCELLED) throw new Error("unexpectedly cancelled");
    if (result.type === "ExistsWithNonZero") toastError(tc("projects:toast:unity exits with non-zero"));
    else toastSuccess(tc("projects:toast:unity migrated"));
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: projectDetailsKey(projectPath) }),
      queryClient.invalidateQueries({ queryKey: PROJECTS_KEY }),
    ]);
    if (target !== projectPath && navigate) await navigate({ to: "/projects/manage", search: await projectSearch(target), replace: true });
  } catch (error) {
    await showPackageFailure(error);
  }
}
