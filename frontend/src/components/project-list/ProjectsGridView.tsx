// The project list as a grid of cards, with its own choice of sorting.

import { memo, useId, useMemo, useRef, type ReactNode } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { SelectStandIn, type SelectOpening } from "@/components/ui/select-trigger";
import { FavoriteStar } from "@/components/FavoriteStar";
import { setFavorite, setSorting } from "@/components/project-list/list-actions";
import {
  Dates,
  NameBlock,
  ProjectActions,
  ProjectMenu,
  ProjectRowContext,
  ProjectTypeIcon,
  SORT_LABELS,
} from "@/components/project-list/project-parts";
import type { UiProject } from "@/lib/bindings-types";
import { tc, useText } from "@/lib/i18n";
import { lazyPart, usePart } from "@/lib/lazy-part";
import { flipped, isLegacyProject, isReversed, projectTypeKind, sortKeyOf, withKey, type SortKey, type Sorting } from "@/lib/projects";
import { useGridColumns, useVirtualRows } from "@/lib/virtual-rows";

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

export function ProjectsGridView({ projects, sorting, loading }: { projects: UiProject[]; sorting: Sorting; loading: boolean }) {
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
          <FavoriteStar
            favorite={project.favorite}
            disabled={state.removed || loading}
            onToggle={() => void setFavorite(project, !project.favorite)}
          />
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
