// The parts a project shows alike as a table row and as a card: its name, its
// type, its dates, its action buttons and its menu.

import { createContext, useContext, type ReactNode } from "react";
import { useNavigate } from "@tanstack/react-router";
import { CircleHelp, CircleUserRound, Ellipsis, Globe } from "lucide-react";
import { NEEDS_ROOM } from "@/components/project-list/fitted-columns";
import { Button, type ButtonProps } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { OpenUnityButton } from "@/components/project-dialogs/OpenUnityButton";
import { projectSearch } from "@/lib/project-address";
import { commands } from "@/lib/bindings";
import type { UiProject } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { formatDate, formatDateTime, formatLastModified } from "@/lib/dates";
import { showDialog } from "@/lib/dialog";
import { tc, useText } from "@/lib/i18n";
import { isLegacyProject, manageButtonOf, projectTypeKind, type SortKey } from "@/lib/projects";
import { reportThrownError, toastThrownError } from "@/lib/toast";

export const SORT_LABELS: Record<SortKey, string> = {
  name: "general:name",
  type: "projects:type",
  unity: "projects:unity",
  createdAt: "general:created at",
  lastModified: "general:last modified",
};

export interface RowState {
  removed: boolean;
  is_valid: boolean | null;
  loading: boolean;
}
export const ProjectRowContext = createContext<RowState>({ removed: false, is_valid: null, loading: false });

function unusableReason(state: RowState): string | null {
  if (state.removed) return "projects:tooltip:no directory";
  if (state.is_valid === false) return "projects:tooltip:invalid project";
  return null;
}

// The dialogs of the project actions load when an action starts: the list
// draws without them.
const backupDialog = () => import("@/components/project-dialogs/BackupProjectDialog");
const copyProjectFlow = () => import("@/components/project-dialogs/copy-project");
const removeProjectDialog = () => import("@/components/project-dialogs/RemoveProjectDialog");
const vpmMigrationFlow = () => import("@/components/project-dialogs/vpm-migration");

// A user in a circle for avatars, a globe for worlds, a question mark otherwise.
export function ProjectTypeIcon({ kind, className }: { kind: ReturnType<typeof projectTypeKind>; className: string }) {
  const Icon = kind === "avatars" ? CircleUserRound : kind === "worlds" ? Globe : CircleHelp;
  return <Icon aria-hidden="true" className={className} />;
}

export function TypeCell({ project }: { project: UiProject }) {
  const kind = projectTypeKind(project.project_type);
  return (
    <div className="flex items-center gap-2">
      <ProjectTypeIcon kind={kind} className="size-5 shrink-0" />
      <div>
        <p>{tc(`projects:type:${kind}`)}</p>
        {isLegacyProject(project.project_type) && <p className="text-destructive text-sm">{tc("projects:type:legacy")}</p>}
      </div>
    </div>
  );
}

export function NameBlock({ project, className }: { project: UiProject; className?: string }) {
  const state = useContext(ProjectRowContext);
  const reason = unusableReason(state);
  return (
    <Tooltip content={reason ? tc(reason) : project.path}>
      <div className={cn("min-w-0", className)}>
        {/* A name in a right-to-left script runs, and is cut, from its own start. */}
        <p dir="auto" className="font-medium truncate" {...{ [NEEDS_ROOM]: "" }}>
          {project.name}
        </p>
        <p className="text-sm opacity-60 truncate compact:hidden">{project.path}</p>
      </div>
    </Tooltip>
  );
}

export function Dates({ project }: { project: UiProject }) {
  return {
    created: (
      <Tooltip content={formatDateTime(project.created_at)}>
        <span>{formatDate(project.created_at)}</span>
      </Tooltip>
    ),
    modified: (
      <Tooltip content={formatDateTime(project.last_modified)}>
        <span>{formatLastModified(project.last_modified)}</span>
      </Tooltip>
    ),
  };
}

// A row's action button: an unusable project's buttons are disabled and say why.
function ProjectActionButton({ disabled, tooltip, ...props }: ButtonProps & { tooltip?: ReactNode }) {
  const state = useContext(ProjectRowContext);
  const reason = unusableReason(state);
  const button = <Button disabled={reason !== null || disabled || state.loading || state.removed} {...props} />;
  const content = reason ? tc(reason) : tooltip;
  if (!content) return button;
  return (
    <Tooltip content={content}>
      <span>{button}</span>
    </Tooltip>
  );
}

export function ProjectActions({ project }: { project: UiProject }) {
  const state = useContext(ProjectRowContext);
  const reason = unusableReason(state);
  const navigate = useNavigate();
  const manage = manageButtonOf(project);
  const backup = async () => {
    try {
      const { BackupProjectDialog } = await backupDialog();
      await showDialog(BackupProjectDialog, { projectPath: project.path });
    } catch (error) {
      toastThrownError(error);
    }
  };
  return (
    <>
      {reason ? (
        <ProjectActionButton>{tc("projects:button:open unity")}</ProjectActionButton>
      ) : (
        <OpenUnityButton
          projectPath={project.path}
          unityVersion={project.unity}
          unityRevision={project.unity_revision}
          disabled={state.loading || state.removed}
        />
      )}
      {manage.kind === "manage" ? (
        <ProjectActionButton
          variant={manage.style}
          disabled={!manage.enabled}
          tooltip={manage.tooltip ? tc(manage.tooltip) : undefined}
          onClick={() => void projectSearch(project.path).then((search) => navigate({ to: "/projects/manage", search }))}
        >
          {tc("projects:button:manage")}
        </ProjectActionButton>
      ) : (
        <ProjectActionButton
          variant="success"
          disabled={!manage.enabled}
          tooltip={manage.tooltip ? tc(manage.tooltip) : undefined}
          onClick={() => void vpmMigrationFlow().then(({ startVpmMigration }) => startVpmMigration(project.path, navigate))}
        >
          {tc("projects:button:migrate")}
        </ProjectActionButton>
      )}
      <ProjectActionButton variant="success" onClick={() => void backup()}>
        {tc("projects:backup")}
      </ProjectActionButton>
    </>
  );
}

export function ProjectMenu({ project, copyNeedsValid = false }: { project: UiProject; copyNeedsValid?: boolean }) {
  const state = useContext(ProjectRowContext);
  const unusable = unusableReason(state) !== null;
  const moreOptions = useText("general:button:more options");
  const copy = async () => {
    try {
      const { startCopyProject } = await copyProjectFlow();
      await startCopyProject(project.path);
    } catch (error) {
      reportThrownError(error);
    }
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="icon" aria-label={moreOptions}>
          <Ellipsis className="size-5" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuItem
          disabled={state.removed || state.loading}
          onSelect={() => void commands.utilOpen(project.path, "ErrorIfNotExists").catch(toastThrownError)}
        >
          {tc("projects:menuitem:open directory")}
        </DropdownMenuItem>
        <DropdownMenuItem disabled={copyNeedsValid ? project.is_valid !== true : unusable} onSelect={() => void copy()}>
          {tc("projects:menuitem:copy project")}
        </DropdownMenuItem>
        <DropdownMenuItem
          className="text-destructive"
          disabled={state.loading}
          onSelect={() =>
            void removeProjectDialog()
              .then(({ RemoveProjectDialog }) => showDialog(RemoveProjectDialog, { project }))
              .catch(toastThrownError)
          }
        >
          {tc("projects:remove project")}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
