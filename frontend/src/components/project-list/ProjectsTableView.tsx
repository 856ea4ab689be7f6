// The project list as a table: a row per project, sortable by its column
// headers, with each row's actions pinned to the table's right edge.

import { memo, useMemo, useRef, type ReactNode } from "react";
import { ChevronDown, ChevronsUpDown, ChevronUp, Star } from "lucide-react";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { FavoriteStar } from "@/components/FavoriteStar";
import { GIVES_WAY, KEEPS_ROOM, NEEDED_ROOM, NEEDS_ROOM, useFittedColumns, type Layout } from "@/components/project-list/fitted-columns";
import { setFavorite, setSorting } from "@/components/project-list/list-actions";
import {
  Dates,
  ICON_ACTIONS,
  NameBlock,
  ProjectActions,
  ProjectMenu,
  ProjectRowContext,
  SampleText,
  SORT_LABELS,
  TypeCell,
} from "@/components/project-list/project-parts";
import type { UiProject } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { formatDate, lastModifiedTexts } from "@/lib/dates";
import { tc, useLanguage } from "@/lib/i18n";
import {
  headerSorting,
  isLegacyProject,
  isReversed,
  longestTexts,
  manageButtonOf,
  projectTypeKind,
  sortKeyOf,
  type SortKey,
  type Sorting,
} from "@/lib/projects";
import { useVirtualRows } from "@/lib/virtual-rows";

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
// The name is what the user looks for: its column keeps room for the names in
// view, up to about 30 characters, in a window of any width; the other
// columns give way before it is cut, and shorter names leave them their room.
const NAME_ROOM = "[--name-room:18.5rem]";
const NAME_ROOM_STYLE = { minWidth: `min(var(--name-room), var(${NEEDED_ROOM}, var(--name-room)))` };
// Where the card is too narrow for every column beside the name's room and
// the actions, the actions show their icons alone (see ActionFace); where
// that is not enough, columns give way, the first first. The headers keep to
// one line: a header wrapped inside its column is hard to read.
const LAYOUTS: readonly Layout[] = [[], [ICON_ACTIONS]];
const GIVE_WAY: readonly SortKey[] = ["createdAt", "lastModified", "type", "unity"];
// The columns shown once `hidden` of them have given way.
const shownColumns = (hidden: number): ReadonlySet<SortKey> => new Set(GIVE_WAY.slice(hidden));

// What the list holds that may be the widest in each column, whether its row
// is drawn or not: the sizer row draws these, so that the columns, and with
// them the fitting, follow from the list and not from the rows in view.
interface ColumnSamples {
  names: string[];
  // One project of each kind of type cell.
  types: UiProject[];
  unity: string[];
  created: string[];
  modified: string[];
  // One project of each kind of actions (a project to manage, one to migrate).
  actions: UiProject[];
}

// One project of each kind `kindOf` tells.
function oneOfEach(projects: UiProject[], kindOf: (project: UiProject) => string): UiProject[] {
  const found = new Map<string, UiProject>();
  for (const project of projects) {
    const kind = kindOf(project);
    if (!found.has(kind)) found.set(kind, project);
  }
  return [...found.values()];
}

const typeKindOf = (p: UiProject) => `${projectTypeKind(p.project_type)} ${isLegacyProject(p.project_type)}`;
const actionsKindOf = (p: UiProject) => manageButtonOf(p).kind;

function columnSamples(projects: UiProject[], now: number): ColumnSamples {
  return {
    names: longestTexts(projects.map((p) => p.name)),
    types: oneOfEach(projects, typeKindOf),
    actions: oneOfEach(projects, actionsKindOf),
    unity: longestTexts(projects.map((p) => p.unity)),
    created: longestTexts(projects.map((p) => formatDate(p.created_at))),
    modified: longestTexts(
      lastModifiedTexts(
        projects.map((p) => p.last_modified),
        now,
      ),
    ),
  };
}

// A row of no height, hidden from everyone: each cell holds its column's
// samples, the name's out of the flow (it needs room, measured by the
// fitting, but must not widen its column, which cuts long names).
function SizerRow({ samples, shown, iconActions }: { samples: ColumnSamples; shown: ReadonlySet<SortKey>; iconActions: boolean }) {
  const column = (key: SortKey, content: ReactNode) =>
    shown.has(key) && (
      <td className="px-2 py-0">
        <div className="h-0 overflow-hidden invisible">{content}</div>
      </td>
    );
  const lines = (texts: string[]) => texts.map((text) => <SampleText key={text} text={text} />);
  return (
    <tr aria-hidden="true" data-column-sizer="">
      <td className="p-0" />
      <td className="px-2 py-0 relative">
        <div className="absolute start-2 top-0 h-0 overflow-hidden invisible">
          {/* The fitting measures what each holds: the sample drawn. */}
          {samples.names.map((name) => (
            <div key={name} className="font-medium w-max" {...{ [NEEDS_ROOM]: "" }}>
              <SampleText text={name} />
            </div>
          ))}
        </div>
      </td>
      {column(
        "type",
        samples.types.map((project) => <TypeCell key={project.path} project={project} sample />),
      )}
      {column("unity", lines(samples.unity))}
      {column("createdAt", lines(samples.created))}
      {column("lastModified", lines(samples.modified))}
      <td className="px-2 py-0">
        <div className="h-0 overflow-hidden invisible" inert>
          {samples.actions.map((project) => (
            <div key={project.path} className="flex flex-row gap-2 items-center justify-end">
              <ProjectActions project={project} iconsOnly={iconActions} />
              <ProjectMenu project={project} />
            </div>
          ))}
        </div>
      </td>
    </tr>
  );
}

export function ProjectsTableView({
  projects,
  listed,
  sorting,
  loading,
}: {
  // The projects shown, and all of the list (which the columns are sized to,
  // so that they stay as they are while the user searches).
  projects: UiProject[];
  listed: UiProject[];
  sorting: Sorting;
  loading: boolean;
}) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const rows = useVirtualRows(viewportRef, bodyRef, projects, { overscan: OVERSCAN, estimate: ESTIMATED_ROW_HEIGHT, keyOf: projectKey });
  const actionsRef = useRef<HTMLTableCellElement>(null);
  const headRef = useRef<HTMLTableRowElement>(null);
  const language = useLanguage();
  // The samples are texts of the language: made again in another one.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const samples = useMemo(() => columnSamples(listed, Date.now()), [listed, language]);
  const contents = useMemo(
    () => JSON.stringify({ ...samples, types: samples.types.map(typeKindOf), actions: samples.actions.map(actionsKindOf) }),
    [samples],
  );
  const { hidden, layout, attributes } = useFittedColumns(viewportRef, headRef, GIVE_WAY, LAYOUTS, contents);
  const shown = shownColumns(hidden);
  const iconActions = layout.includes(ICON_ACTIONS);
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
    // Whole pixels, rounded so that no part of the header stays covered:
    // the viewport scrolls by whole pixels only.
    if (box.right > end) viewport.scrollLeft += Math.min(Math.ceil(box.right - end), Math.floor(box.left - start));
    else if (box.left < start) viewport.scrollLeft -= Math.ceil(start - box.left);
  };
  const header = (key: SortKey) => {
    if (key !== "name" && !shown.has(key)) return null;
    const active = sortKeyOf(sorting) === key;
    // A column that gives way is as wide as its widest text, never wider: a
    // width of 1px, as a width of 0 is taken by the window's engine for none.
    const fitting =
      key === "name"
        ? { [KEEPS_ROOM]: "", className: cn("px-2 py-1", NAME_ROOM), style: NAME_ROOM_STYLE }
        : { [GIVES_WAY]: key, className: "px-2 py-1 w-px" };
    return (
      <th {...fitting}>
        <button
          type="button"
          {...(key === "name" && { [NEEDS_ROOM]: "" })}
          className={cn("group flex items-center gap-1 rounded px-1", active && "bg-primary text-primary-foreground")}
          onFocus={(event) => reveal(event.currentTarget)}
          onClick={() => void setSorting(headerSorting(sorting, key))}
        >
          <span className="text-start whitespace-nowrap">{tc(SORT_LABELS[key])}</span>
          {active ? (
            isReversed(sorting) ? (
              <ChevronUp className="size-4 shrink-0" />
            ) : (
              <ChevronDown className="size-4 shrink-0" />
            )
          ) : (
            <ChevronsUpDown className="size-4 shrink-0 invisible group-hover:visible" />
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
    drawn.push(<ProjectRow key={project.path} index={i} project={project} loading={loading} hidden={hidden} iconActions={iconActions} />);
  }
  return (
    // The viewport takes its size from the page, never from its rows:
    // contained, a change of the rows drawn lays out only the table.
    // The edge under the vertical bar is kept free whether it shows or not:
    // the columns do not move as it comes with more rows.
    <ScrollableCardTable
      className="grow min-h-0"
      viewportRef={viewportRef}
      style={{ contain: "strict" }}
      keepBarGutter
      tableProps={{ "aria-rowcount": projects.length + 1, "aria-busy": loading || undefined, ...attributes }}
    >
      <thead className="sticky top-0 z-10 bg-card">
        <tr ref={headRef} aria-rowindex={1}>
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
        <SizerRow samples={samples} shown={shown} iconActions={iconActions} />
      </thead>
      {/* Only the rows in view are drawn, between two spacers that stand for the rest. */}
      <tbody ref={bodyRef} data-focus-place="projects">
        <SpacerRow height={rows.before} columns={COLUMNS - hidden} />
        {drawn}
        <SpacerRow height={rows.after} columns={COLUMNS - hidden} />
      </tbody>
    </ScrollableCardTable>
  );
}

const ProjectRow = memo(function ProjectRow({
  index,
  project,
  loading,
  hidden,
  iconActions,
}: {
  index: number;
  project: UiProject;
  loading: boolean;
  // How many columns have given way.
  hidden: number;
  iconActions: boolean;
}) {
  const shown = shownColumns(hidden);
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
          <FavoriteStar
            favorite={project.favorite}
            disabled={state.removed || loading}
            onToggle={() => void setFavorite(project, !project.favorite)}
          />
        </td>
        {/* The name takes the width the other columns leave, down to its
            room, so the row's actions stay in view. */}
        <td className="px-2 py-1 w-full max-w-0">
          <NameBlock project={project} />
        </td>
        {shown.has("type") && (
          <td className="px-2 py-1">
            <TypeCell project={project} />
          </td>
        )}
        {shown.has("unity") && <td className="px-2 py-1">{project.unity}</td>}
        {shown.has("createdAt") && <td className="px-2 py-1">{dates.created}</td>}
        {shown.has("lastModified") && <td className="px-2 py-1">{dates.modified}</td>}
        <td className={cn("px-2 py-1", ACTIONS_CELL, "group-odd:before:bg-secondary/30")}>
          <div className="flex flex-row gap-2 items-center justify-end">
            <ProjectActions project={project} iconsOnly={iconActions} />
            <ProjectMenu project={project} />
          </div>
        </td>
      </tr>
    </ProjectRowContext.Provider>
  );
});
