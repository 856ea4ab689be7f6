// The project list: every known project as a table or a grid, with sorting,
// search, favourites and the project actions.

import { createContext, memo, useContext, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import {
  ArrowDown,
  ArrowUp,
  ChevronDown,
  ChevronsUpDown,
  ChevronUp,
  CircleHelp,
  CircleUserRound,
  Ellipsis,
  Globe,
  LayoutGrid,
  List,
  RefreshCw,
  Star,
} from "lucide-react";
import { Button, type ButtonProps } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { SelectStandIn, type SelectOpening } from "@/components/ui/select-trigger";
import { Tooltip } from "@/components/ui/tooltip";
import { Loading } from "@/components/Loading";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { SearchBox } from "@/components/SearchBox";
import { SplitButton } from "@/components/SplitButton";
import { FavoriteStar } from "@/components/FavoriteStar";
import { OpenUnityButton } from "@/components/project-dialogs/OpenUnityButton";
import { useProjectUpdateInProgress } from "@/lib/backend-events";
import { commands } from "@/lib/bindings";
import type { UiProject } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { formatDate, formatDateTime, formatLastModified } from "@/lib/dates";
import { showDialog } from "@/lib/dialog";
import { isFindKey, useDocumentEvent } from "@/lib/hooks";
import { lazyPart, usePart } from "@/lib/lazy-part";
import { tc, tt, useText } from "@/lib/i18n";
import {
  flipped,
  headerSorting,
  isLegacyProject,
  isReversed,
  manageButtonOf,
  parseSorting,
  projectTypeKind,
  sortedProjects,
  sortKeyOf,
  withKey,
  type SortKey,
  type Sorting,
} from "@/lib/projects";
import {
  PROJECTS_KEY,
  projectsQueryOptions,
  SORTING_KEY,
  sortingQueryOptions,
  VIEW_MODE_KEY,
  viewModeQueryOptions,
} from "@/lib/project-list-queries";
import { queryClient } from "@/lib/query-client";
import { toastError, toastSuccess, toastThrownError } from "@/lib/toast";
import { useGridColumns, useVirtualRows } from "@/lib/virtual-rows";


const SORT_LABELS: Record<SortKey, string> = {
  name: "general:name",
  type: "projects:type",
  unity: "projects:unity",
  createdAt: "general:created at",
  lastModified: "general:last modified",
};

interface RowState {
  removed: boolean;
  is_valid: boolean | null;
  loading: boolean;
}
const ProjectRowContext = createContext<RowState>({ removed: false, is_valid: null, loading: false });

function unusableReason(state: RowState): string | null {
  if (state.removed) return "projects:tooltip:no directory";
  if (state.is_valid === false) return "projects:tooltip:invalid project";
  return null;
}

export async function setSorting(sorting: Sorting) {
  await queryClient.cancelQueries({ queryKey: SORTING_KEY });
  queryClient.setQueryData(SORTING_KEY, sorting);
  try {
    await commands.environmentSetProjectSorting(sorting);
  } catch (error) {
    console.error("Error setting project sorting", error);
    toastThrownError(error);
  }
}

export async function setFavorite(project: UiProject, favorite: boolean) {
  await queryClient.cancelQueries({ queryKey: PROJECTS_KEY });
  const previous = queryClient.getQueryData<UiProject[]>(PROJECTS_KEY);
  if (previous) queryClient.setQueryData(PROJECTS_KEY, previous.map((p) => (p.path === project.path ? { ...p, favorite } : p)));
  try {
    await commands.environmentSetFavoriteProject(project.path, favorite);
  } catch (error) {
    queryClient.setQueryData(PROJECTS_KEY, previous);
    toastThrownError(error);
  }
}

async function setViewMode(current: string) {
  const next = current === "List" ? "Grid" : "List";
  await queryClient.cancelQueries({ queryKey: VIEW_MODE_KEY });
  queryClient.setQueryData(VIEW_MODE_KEY, next);
  try {
    await commands.environmentSetProjectViewMode(next);
    void queryClient.invalidateQueries({ queryKey: VIEW_MODE_KEY });
  } catch (error) {
    console.error(error);
    toastThrownError(error);
  }
}

export async function addExistingProject() {
  try {
    const result = await commands.environmentAddProjectWithPicker();
    if (result === "InvalidSelection") toastError(tc("general:toast:invalid directory"));
    else if (result === "Successful") toastSuccess(tc("projects:toast:project added"));
    else if (result === "AlreadyAdded") toastError(tc("projects:toast:project already exists"));
  } catch (error) {
    console.error("Error adding project", error);
    toastThrownError(error);
  } finally {
    await queryClient.invalidateQueries({ queryKey: PROJECTS_KEY });
  }
}

function errorMessage(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) return String(error.message);
  return String(error);
}

// The dialogs of the project actions load when an action starts: the list
// draws without them.
const createProjectFlow = () => import("@/components/project-dialogs/CreateProjectDialog");
const backupDialog = () => import("@/components/project-dialogs/BackupProjectDialog");
const copyProjectFlow = () => import("@/components/project-dialogs/copy-project");
const removeProjectDialog = () => import("@/components/project-dialogs/RemoveProjectDialog");
const vpmMigrationFlow = () => import("@/components/project-dialogs/vpm-migration");

export function component() {
  const projects = useQuery(projectsQueryOptions);
  const sortingQuery = useQuery(sortingQueryOptions);
  const viewModeQuery = useQuery(viewModeQueryOptions);
  const updating = useProjectUpdateInProgress();
  const [search, setSearch] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);
  useDocumentEvent("keydown", (e) => {
    if (isFindKey(e)) searchRef.current?.focus();
  });

  const sorting = parseSorting(sortingQuery.data ?? "lastModified");
  const viewMode = viewModeQuery.data ?? "List";
  const shown = useMemo(() => sortedProjects(projects.data ?? [], search, sorting), [projects.data, search, sorting]);
  const refreshing = projects.isFetching || updating;
  const navigate = useNavigate();
  const refreshLabel = useText("projects:tooltip:refresh");

  let main: ReactNode;
  // A failed read says so also where an earlier list is still at hand: a
  // refresh that failed must not look like one that found nothing new. The
  // header stays, so a refresh tries again.
  if (projects.isError) {
    main = (
      <Card className="p-4">
        {tc("projects:error:load error", { msg: errorMessage(projects.error) })}
      </Card>
    );
  } else if (projects.data === undefined) {
    main = (
      <Card className="p-4">
        <Loading loadingText={tt("general:loading...")} />
      </Card>
    );
  } else if (viewMode === "Grid") {
    main = <ProjectsGridView projects={shown} sorting={sorting} loading={projects.isFetching} />;
  } else {
    main = <ProjectsTableView projects={shown} sorting={sorting} loading={projects.isFetching} />;
  }

  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        leading={
          <>
            <PageName>{tc("projects")}</PageName>
            <Tooltip content={refreshLabel}>
              <Button
                variant="ghost"
                size="icon"
                aria-label={refreshLabel}
                disabled={refreshing}
                onClick={() => void queryClient.invalidateQueries({ queryKey: PROJECTS_KEY })}
              >
                <RefreshCw className={cn("size-5", refreshing && "animate-spin")} />
              </Button>
            </Tooltip>
            <SearchBox className="grow" value={search} onChange={setSearch} ref={searchRef} />
          </>
        }
        trailing={
          <>
            <Button variant="ghost" onClick={() => void setViewMode(viewMode)}>
              {viewMode === "Grid" ? <LayoutGrid className="size-5" /> : <List className="size-5" />}
              {tc(viewMode === "Grid" ? "projects:grid view" : "projects:list view")}
            </Button>
            <SplitButton
              onClick={() => void createProjectFlow().then(({ startCreateProject }) => startCreateProject(navigate))}
              items={[{ label: tc("projects:add existing project"), onSelect: () => void addExistingProject() }]}
            >
              {tc("projects:create new project")}
            </SplitButton>
          </>
        }
      />
      {main}
    </PageColumn>
  );
}

// The actions keep to the table's right edge: where a narrow window or long
// texts in the page's language make the table wider than its card, the
// other columns scroll sideways beneath them and no button leaves the
// screen. The cell is opaque over what passes beneath; a shaded row's tint is
// laid over it again, behind the buttons.
const ACTIONS_CELL = "sticky right-0 bg-card before:absolute before:inset-0 before:-z-10";

// Rows kept drawn beyond each edge of the table's viewport.
const OVERSCAN = 3;
// A row's height (name and path over each other) until rows have been measured.
const ESTIMATED_ROW_HEIGHT = 52;
const COLUMNS = 7;
const projectKey = (project: UiProject) => project;

function ProjectsTableView({ projects, sorting, loading }: { projects: UiProject[]; sorting: Sorting; loading: boolean }) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const rows = useVirtualRows(viewportRef, bodyRef, projects, { overscan: OVERSCAN, estimate: ESTIMATED_ROW_HEIGHT, keyOf: projectKey });
  const actionsRef = useRef<HTMLTableCellElement>(null);
  // Where the table is wider than its card, the last columns begin beneath
  // the pinned actions. A sort header the keyboard or a click reaches there
  // comes out from beneath them, as one past the card's start edge comes
  // back in: a header the user sorts by is read where it is used. The
  // browser's own scrolling to a focused element knows nothing of what is
  // pinned over it, and leaves one half covered where it is.
  const reveal = (header: HTMLElement) => {
    const viewport = viewportRef.current;
    const pinned = actionsRef.current;
    if (!viewport || !pinned) return;
    const box = header.getBoundingClientRect();
    const start = viewport.getBoundingClientRect().left;
    const end = pinned.getBoundingClientRect().left;
    if (box.right > end) viewport.scrollLeft += Math.min(box.right - end, box.left - start);
    else if (box.left < start) viewport.scrollLeft -= start - box.left;
  };
  const header = (key: SortKey) => {
    const active = sortKeyOf(sorting) === key;
    return (
      <th className="px-2 py-1">
        <button
          type="button"
          className={cn("group flex items-center gap-1 rounded px-1", active && "bg-primary text-primary-foreground")}
          onFocus={(event) => reveal(event.currentTarget)}
          onClick={() => void setSorting(headerSorting(sorting, key))}
        >
          {tc(SORT_LABELS[key])}
          {active ? (
            isReversed(sorting) ? (
              <ChevronUp className="size-4" />
            ) : (
              <ChevronDown className="size-4" />
            )
          ) : (
            <ChevronsUpDown className="size-4 invisible group-hover:visible" />
          )}
        </button>
      </th>
    );
  };
  // Keyed by project, not by place: a row keeps its focus, its open menu and
  // its tooltip with its project when the list is sorted or searched again.
  const drawn: ReactNode[] = [];
  for (let i = rows.start; i < rows.end; i++) {
    const project = projects[i];
    drawn.push(<ProjectRow key={project.path} index={i} project={project} loading={loading} />);
  }
  return (
    // The viewport takes its size from the page, never from its rows:
    // contained, a change of the rows drawn lays out only the table.
    <ScrollableCardTable
      className="grow min-h-0"
      viewportRef={viewportRef}
      style={{ contain: "strict" }}
      tableProps={{ "aria-rowcount": projects.length + 1, "aria-busy": loading || undefined }}
    >
      <thead className="sticky top-0 z-10 bg-card">
        <tr aria-rowindex={1}>
          <th className="px-2">
            <Star className="size-4" />
          </th>
          {header("name")}
          {header("type")}
          {header("unity")}
          {header("createdAt")}
          {header("lastModified")}
          <th ref={actionsRef} className={ACTIONS_CELL} />
        </tr>
      </thead>
      {/* Only the rows in view are drawn, between two spacers that stand for the rest. */}
      <tbody ref={bodyRef} data-focus-place="projects">
        <SpacerRow height={rows.before} columns={COLUMNS} />
        {drawn}
        <SpacerRow height={rows.after} columns={COLUMNS} />
      </tbody>
    </ScrollableCardTable>
  );
}

// A user in a circle for avatars, a globe for worlds, a question mark otherwise.
function ProjectTypeIcon({ kind, className }: { kind: ReturnType<typeof projectTypeKind>; className: string }) {
  const Icon = kind === "avatars" ? CircleUserRound : kind === "worlds" ? Globe : CircleHelp;
  return <Icon aria-hidden="true" className={className} />;
}

function TypeCell({ project }: { project: UiProject }) {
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

function NameBlock({ project, className }: { project: UiProject; className?: string }) {
  const state = useContext(ProjectRowContext);
  const reason = unusableReason(state);
  return (
    <Tooltip content={reason ? tc(reason) : project.path}>
      <div className={cn("min-w-0", className)}>
        {/* A name in a right-to-left script runs, and is cut, from its own start. */}
        <p dir="auto" className="font-medium truncate">
          {project.name}
        </p>
        <p className="text-sm opacity-60 truncate compact:hidden">{project.path}</p>
      </div>
    </Tooltip>
  );
}

function Dates({ project }: { project: UiProject }) {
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

const ProjectRow = memo(function ProjectRow({ index, project, loading }: { index: number; project: UiProject; loading: boolean }) {
  const state = { removed: !project.is_exists, is_valid: project.is_valid, loading };
  const dimmed = state.removed || project.is_valid === false || loading;
  const dates = Dates({ project });
  // Every second project is shaded: the body's first row is a spacer, and the
  // first project drawn has an even place, so those are the odd rows.
  return (
    <ProjectRowContext.Provider value={state}>
      <tr
        className={cn("group odd:bg-secondary/30 [overflow-anchor:none]", dimmed && "opacity-50")}
        data-project-path={project.path}
        data-focus-place={project.path}
        aria-rowindex={index + 2}
      >
        <td className="px-2">
          <FavoriteStar favorite={project.favorite} disabled={state.removed || loading} onToggle={() => void setFavorite(project, !project.favorite)} />
        </td>
        {/* The name takes the width the other columns leave, down to 8rem,
            so the row's actions stay in view. */}
        <td className="px-2 py-1 w-full max-w-0 min-w-32">
          <NameBlock project={project} />
        </td>
        <td className="px-2 py-1">
          <TypeCell project={project} />
        </td>
        <td className="px-2 py-1">{project.unity}</td>
        <td className="px-2 py-1">{dates.created}</td>
        <td className="px-2 py-1">{dates.modified}</td>
        <td className={cn("px-2 py-1", ACTIONS_CELL, "group-odd:before:bg-secondary/30")}>
          <div className="flex flex-row gap-2 items-center justify-end">
            <ProjectActions project={project} />
            <ProjectMenu project={project} />
          </div>
        </td>
      </tr>
    </ProjectRowContext.Provider>
  );
});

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

function ProjectActions({ project }: { project: UiProject }) {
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
          onClick={() => void navigate({ to: "/projects/manage", search: { projectPath: project.path } })}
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

function ProjectMenu({ project, copyNeedsValid = false }: { project: UiProject; copyNeedsValid?: boolean }) {
  const state = useContext(ProjectRowContext);
  const unusable = unusableReason(state) !== null;
  const moreOptions = useText("general:button:more options");
  const copy = async () => {
    try {
      const { startCopyProject } = await copyProjectFlow();
      await startCopyProject(project.path);
    } catch (error) {
      console.error(error);
      toastThrownError(error);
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

// The select loads when first opened; the list draws without it.
const selectParts = lazyPart(() => import("@/components/ui/select"));

function SortKeySelect({ sorting, labelledBy }: { sorting: Sorting; labelledBy: string }) {
  const [real, use] = usePart<typeof import("@/components/ui/select"), SelectOpening>(selectParts);
  const key = sortKeyOf(sorting);
  if (!real) return <SelectStandIn className="w-auto min-w-40" aria-labelledby={labelledBy} value={tc(SORT_LABELS[key])} open={use} />;
  const { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } = real.module;
  return (
    <Select defaultOpen={real.how !== null} value={key} onValueChange={(next) => void setSorting(withKey(sorting, next as SortKey))}>
      <SelectTrigger className="w-auto min-w-40" aria-labelledby={labelledBy}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {(Object.keys(SORT_LABELS) as SortKey[]).map((sortKey) => (
          <SelectItem key={sortKey} value={sortKey}>
            {tc(SORT_LABELS[sortKey])}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// Card rows kept drawn beyond each edge of the grid's viewport: enough that
// the next card the keyboard's Tab reaches is there.
const GRID_OVERSCAN = 2;
// A row of cards' height, the gap below it included, until rows have been measured.
const ESTIMATED_CARD_ROW_HEIGHT = 182;
const cardRowKey = (row: readonly UiProject[]) => row;

// The projects in rows of `columns`.
function inRows(projects: UiProject[], columns: number): UiProject[][] {
  const rows: UiProject[][] = [];
  for (let i = 0; i < projects.length; i += columns) rows.push(projects.slice(i, i + columns));
  return rows;
}

function ProjectsGridView({ projects, sorting, loading }: { projects: UiProject[]; sorting: Sorting; loading: boolean }) {
  const reverseLabel = useText("projects:button:reverse sort order");
  const sortLabelId = useId();
  const viewportRef = useRef<HTMLDivElement>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  // The stylesheet decides the columns (the window's width, compact mode); the
  // cards are drawn a row at a time, so the rows follow what it decided. No
  // card is drawn before it has.
  const columns = useGridColumns(gridRef);
  const rows = useMemo(() => (columns === null ? [] : inRows(projects, columns)), [projects, columns]);
  const window_ = useVirtualRows(viewportRef, gridRef, rows, {
    overscan: GRID_OVERSCAN,
    estimate: ESTIMATED_CARD_ROW_HEIGHT,
    keyOf: cardRowKey,
    columns: columns ?? 1,
  });
  // Keyed by project, not by place: a card keeps its focus and its open menu
  // with its project while it stays drawn, also when the rows are made anew.
  const drawn: ReactNode[] = [];
  for (let r = window_.start; r < window_.end; r++) {
    for (const project of rows[r]) drawn.push(<ProjectCard key={project.path} project={project} loading={loading} />);
  }
  return (
    <div className="flex flex-col gap-2 min-h-0 grow">
      <div className="flex items-center gap-2">
        <span className="shrink-0 whitespace-nowrap" id={sortLabelId}>
          {tc("projects:sort by")}
        </span>
        <SortKeySelect sorting={sorting} labelledBy={sortLabelId} />
        <Button
          variant="ghost"
          size="icon"
          aria-label={reverseLabel}
          aria-pressed={isReversed(sorting)}
          onClick={() => void setSorting(flipped(sorting))}
        >
          {isReversed(sorting) ? <ArrowUp className="size-5" /> : <ArrowDown className="size-5" />}
        </Button>
      </div>
      {/* The viewport takes its size from the page, never from its cards:
          contained, a change of the cards drawn lays out only the grid. Where
          the spacers' change of height leaves the cards in view is the
          window's to decide, not the browser's scroll anchoring. */}
      <div ref={viewportRef} className="overflow-y-auto grow min-h-0 [overflow-anchor:none]" style={{ contain: "strict" }}>
        {/* Only the card rows in view are drawn, between two spacers as wide
            as the grid that stand for the rest. Each spacer is a row of the
            grid with a gap beside it: the grid is drawn that gap higher, so
            its first cards lie where they would without the spacer above. */}
        <div
          ref={gridRef}
          className="grid gap-2 -mt-2 grid-cols-1 md:grid-cols-2 2xl:grid-cols-3 compact:grid-cols-2 compact:lg:grid-cols-3 compact:2xl:grid-cols-4"
          data-focus-place="projects"
          aria-busy={loading || undefined}
        >
          <div aria-hidden="true" className="col-span-full" style={{ height: window_.before }} />
          {drawn}
          <div aria-hidden="true" className="col-span-full" style={{ height: window_.after }} />
        </div>
      </div>
    </div>
  );
}

const ProjectCard = memo(function ProjectCard({ project, loading }: { project: UiProject; loading: boolean }) {
  const state = { removed: !project.is_exists, is_valid: project.is_valid, loading };
  const dates = Dates({ project });
  const kind = projectTypeKind(project.project_type);
  return (
    <ProjectRowContext.Provider value={state}>
      <Card className="group p-3 flex flex-col gap-2" data-project-path={project.path} data-focus-place={project.path}>
        <div className="flex items-start gap-2">
          <NameBlock project={project} className="grow" />
          <FavoriteStar favorite={project.favorite} disabled={state.removed || loading} onToggle={() => void setFavorite(project, !project.favorite)} />
          <ProjectMenu project={project} copyNeedsValid />
        </div>
        <p className="text-sm">
          <ProjectTypeIcon kind={kind} className="inline size-4 mr-1 align-[-0.2em]" />
          {tc(`projects:type:${kind}`)}
          {isLegacyProject(project.project_type) && <span className="text-destructive"> {tc("projects:type:legacy")}</span>}
          {" · "}
          {project.unity}
        </p>
        <p className="text-sm">
          {tc("general:created at")}: {dates.created} / {tc("general:last modified")}: {dates.modified}
        </p>
        <div className="flex flex-wrap gap-2">
          <ProjectActions project={project} />
        </div>
      </Card>
    </ProjectRowContext.Provider>
  );
});
