// The parts a project shows alike as a table row and as a card: its name, its
// type, its dates, its action buttons and its menu.

import { createContext, useContext, type ReactNode } from "react";
import { useNavigate } from "@tanstack/react-router";
import {
  Archive,
  ArrowBigUpDash,
  CircleHelp,
  CircleUserRound,
  Ellipsis,
  Globe,
  Play,
  SlidersHorizontal,
  type LucideIcon,
} from "lucide-react";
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
        <p className="text-sm text-muted-foreground truncate compact:hidden">{project.path}</p>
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

// The attribute of a table whose rows' actions show their icons alone, for
// want of room: their labels are then read by screen readers and shown as
// their tooltips.
export const ICON_ACTIONS = "data-icon-actions";

// What an action button shows: its label, or within a table with
// ICON_ACTIONS its icon. The button keeps its padding, whose change would be
// animated (and measured half-way): the icon reaches into it instead, for a
// square button, also in the compact layout's lower one.
function ActionFace({ icon: Icon, label }: { icon: LucideIcon; label: ReactNode }) {
  return (
    <>
      <Icon aria-hidden="true" className="hidden size-5 -mx-1.5 compact:-mx-2.5 in-data-[icon-actions]:block" />
      <span className="in-data-[icon-actions]:sr-only">{label}</span>
    </>
  );
}

// What the tooltip of an action button says: why it cannot be used, and its
// label where only its icon shows.
function actionTooltip(label: ReactNode, iconOnly: boolean, why: ReactNode): ReactNode {
  if (!iconOnly) return why || null;
  return (
    <>
      <p className="font-medium">{label}</p>
      {why && <p>{why}</p>}
    </>
  );
}

// Around a row's action button, what its tooltip needs: a disabled button
// hears no pointer. The same elements whether a tooltip says something or
// not, so that a button keeps the focus as its row runs short of room.
function ActionTooltip({ content, children }: { content: ReactNode; children: ReactNode }) {
  return (
    <Tooltip content={content}>
      <span>{children}</span>
    </Tooltip>
  );
}

// A row's action button: an unusable project's buttons are disabled and say why.
function ProjectActionButton({
  disabled,
  tooltip,
  icon,
  label,
  iconOnly,
  ...props
}: Omit<ButtonProps, "children"> & { tooltip?: ReactNode; icon: LucideIcon; label: ReactNode; iconOnly: boolean }) {
  const state = useContext(ProjectRowContext);
  const reason = unusableReason(state);
  return (
    <ActionTooltip content={actionTooltip(label, iconOnly, reason ? tc(reason) : tooltip)}>
      <Button disabled={reason !== null || disabled || state.loading || state.removed} {...props}>
        <ActionFace icon={icon} label={label} />
      </Button>
    </ActionTooltip>
  );
}

// A row's or a card's actions; `iconsOnly` where the table draws them as
// their icons (ICON_ACTIONS).
export function ProjectActions({ project, iconsOnly = false }: { project: UiProject; iconsOnly?: boolean }) {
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
  const openUnity = tc("projects:button:open unity");
  return (
    <>
      {reason ? (
        <ProjectActionButton icon={Play} label={openUnity} iconOnly={iconsOnly} />
      ) : (
        <ActionTooltip content={actionTooltip(openUnity, iconsOnly, null)}>
          <OpenUnityButton
            projectPath={project.path}
            unityVersion={project.unity}
            unityRevision={project.unity_revision}
            disabled={state.loading || state.removed}
          >
            <ActionFace icon={Play} label={openUnity} />
          </OpenUnityButton>
        </ActionTooltip>
      )}
      {manage.kind === "manage" ? (
        <ProjectActionButton
          variant={manage.style}
          disabled={!manage.enabled}
          tooltip={manage.tooltip ? tc(manage.tooltip) : undefined}
          icon={SlidersHorizontal}
          label={tc("projects:button:manage")}
          iconOnly={iconsOnly}
          onClick={() => void projectSearch(project.path).then((search) => navigate({ to: "/projects/manage", search }))}
        />
      ) : (
        <ProjectActionButton
          variant="success"
          disabled={!manage.enabled}
          tooltip={manage.tooltip ? tc(manage.tooltip) : undefined}
          icon={ArrowBigUpDash}
          label={tc("projects:button:migrate")}
          iconOnly={iconsOnly}
          onClick={() => void vpmMigrationFlow().then(({ startVpmMigration }) => startVpmMigration(project.path, navigate))}
        />
      )}
      <ProjectActionButton
        variant="success"
        icon={Archive}
        label={tc("projects:backup")}
        iconOnly={iconsOnly}
        onClick={() => void backup()}
      />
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
          onSelect={() => void commands.utilOpen({ path: project.path, ifNotExists: "ErrorIfNotExists" }).catch(toastThrownError)}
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
