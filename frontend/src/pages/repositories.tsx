// Every repository packages come from: the two predefined ones, then the
// user's own in settings order. Rows are shown or hidden, user rows removed
// and reordered by dragging; repositories are added one by one, imported from
// a list file, or offered by links.

import { Suspense, useEffect, useId, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { restrictToVerticalAxis } from "@dnd-kit/modifiers";
import { CSS } from "@dnd-kit/utilities";
import { CircleX, GripVertical } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Tooltip } from "@/components/ui/tooltip";
import { PageColumn, PageHeaderBar } from "@/components/PageLayout";
import { ScrollableCardTable } from "@/components/ScrollableCardTable";
import { SplitButton } from "@/components/SplitButton";
import { TabSelector } from "@/components/TabSelector";
import { REPOSITORIES_INFO_KEY, setRepositoryShown } from "@/components/package-table/repository-visibility";
import { addRepositoryFlow, CURATED_REPOSITORY_ID, OFFICIAL_REPOSITORY_ID } from "@/components/repository-dialogs/add-repository";
import { importRepositoriesFlow } from "@/components/repository-dialogs/import-repositories";
import { useBackendEvent } from "@/lib/backend-events";
import { commands } from "@/lib/bindings";
import type { UiRepositoriesInfo } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle, showDialog, type DialogContext } from "@/lib/dialog";
import { useOnce, usePrevPathName } from "@/lib/hooks";
import { breakAfterSlashes, tc, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { assignListIds, edgeScrollStep, mapForOrder, moveListId, reorderRequest, type RepositoryRow } from "@/lib/repository-rows";
import { reportThrownError } from "@/lib/toast";

const PACKAGE_HOST = "https://packages.ziruro.com";
const PREDEFINED = [
  { id: OFFICIAL_REPOSITORY_ID, name: "vpm repositories:source:official", url: `${PACKAGE_HOST}/official?download` },
  { id: CURATED_REPOSITORY_ID, name: "vpm repositories:source:curated", url: `${PACKAGE_HOST}/curated?download` },
] as const;

// Takes a pending add-repository request from a link, if there is one.
async function takeDeepLinkRequest() {
  try {
    const request = await commands.deepLinkTakeAddRepository();
    if (request) await addRepositoryFlow(request);
  } catch (error) {
    console.error(error);
  }
}

export function Page() {
  const previous = usePrevPathName();
  const [dragging, setDragging] = useState(false);
  useOnce(() => void takeDeepLinkRequest());
  useBackendEvent("deep-link-add-repository", () => void takeDeepLinkRequest());
  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        className={cn(dragging && "pointer-events-none")}
        leading={<TabSelector pageType="/packages/repositories" />}
        trailing={
          <SplitButton
            onClick={() => void addRepositoryFlow().catch((error) => console.error(error))}
            items={[
              {
                label: tc("vpm repositories:button:import repositories"),
                onSelect: () => void importRepositoriesFlow().catch(reportThrownError),
              },
              {
                label: tc("vpm repositories:button:export repositories"),
                onSelect: () => void commands.environmentExportRepositories().catch(reportThrownError),
              },
            ]}
          >
            {tc("vpm repositories:button:add repository")}
          </SplitButton>
        }
      />
      <main className={cn("flex flex-col grow min-h-0", previous.startsWith("/packages") && "slide-right")}>
        <Suspense fallback={null}>
          <RepositoryTable onDragging={setDragging} />
        </Suspense>
      </main>
    </PageColumn>
  );
}

// --- changes ------------------------------------------------------------------

export async function removeRepository(row: Pick<RepositoryRow, "index" | "id">) {
  await queryClient.cancelQueries({ queryKey: REPOSITORIES_INFO_KEY });
  const kept = queryClient.getQueryData<UiRepositoriesInfo>(REPOSITORIES_INFO_KEY);
  if (kept) {
    queryClient.setQueryData<UiRepositoriesInfo>(REPOSITORIES_INFO_KEY, {
      ...kept,
      user_repositories: kept.user_repositories.filter((r) => r.index !== row.index),
    });
  }
  try {
    await commands.environmentRemoveRepository({ index: row.index, expectedId: row.id });
  } catch (error) {
    queryClient.setQueryData(REPOSITORIES_INFO_KEY, kept);
    reportThrownError(error);
  } finally {
    void queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY });
  }
}

function ConfirmRemoveRepository({ name, dialog }: { name: string; dialog: DialogContext<boolean> }) {
  return (
    <>
      <DialogTitle>{tc("vpm repositories:remove repository")}</DialogTitle>
      {/* A name is anyone's text: one without a space wraps where it must. */}
      <p className="wrap-anywhere">{tc("vpm repositories:dialog:confirm remove description", { name })}</p>
      <DialogFooter>
        <Button onClick={() => dialog.close(false)}>{tc("general:button:cancel")}</Button>
        <Button variant="destructive" onClick={() => dialog.close(true)}>
          {tc("vpm repositories:remove repository")}
        </Button>
      </DialogFooter>
    </>
  );
}

async function confirmRemoveRepository(row: RepositoryRow) {
  if (await showDialog(ConfirmRemoveRepository, { name: row.display_name })) await removeRepository(row);
}

// --- the table ------------------------------------------------------------------

function useRepositoryRows(info: UiRepositoriesInfo | undefined) {
  const mapRef = useRef(new Map<string, string>());
  const repositories = info?.user_repositories;
  const rows = useMemo(() => {
    if (!repositories) {
      mapRef.current = new Map();
      return [];
    }
    const assigned = assignListIds(mapRef.current, repositories, () => crypto.randomUUID());
    mapRef.current = assigned.map;
    return assigned.rows;
  }, [repositories]);
  const byListId = useMemo(() => new Map(rows.map((r) => [r.listId, r])), [rows]);
  const [ordered, setOrdered] = useState({ rows, order: rows.map((r) => r.listId) });
  let order = ordered.order;
  if (ordered.rows !== rows) {
    order = rows.map((r) => r.listId);
    setOrdered({ rows, order });
  }
  const setOrder = (next: string[]) => setOrdered({ rows, order: next });
  return { rows, byListId, order, setOrder, mapRef };
}

interface DragState {
  active: string | null;
  over: string | null;
  widths: number[];
}

function RepositoryTable({ onDragging }: { onDragging: (dragging: boolean) => void }) {
  const info = useQuery({ queryKey: REPOSITORIES_INFO_KEY, queryFn: commands.environmentRepositoriesInfo });
  const animation = useQuery({
    queryKey: ["environmentGuiAnimation"],
    queryFn: commands.environmentGuiAnimation,
    initialData: true,
  }).data;
  const hidden = useMemo(() => new Set(info.data?.hidden_user_repositories ?? []), [info.data?.hidden_user_repositories]);
  const { byListId, order, setOrder, mapRef } = useRepositoryRows(info.data);
  const [drag, setDrag] = useState<DragState>({ active: null, over: null, widths: [] });
  const headerRef = useRef<HTMLTableRowElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  // The handle is a button: Space or Enter lifts the row, the arrow keys move
  // it past its neighbours and Space, Enter or Escape puts it down.
  const sensors = useSensors(useSensor(PointerSensor), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));
  const userIds = useMemo(() => new Set(order), [order]);
  const collision: CollisionDetection = (args) =>
    closestCenter({ ...args, droppableContainers: args.droppableContainers.filter((c) => userIds.has(String(c.id))) });

  useEdgeScroll(drag.active !== null, scrollRef);

  const clearDrag = () => {
    setDrag({ active: null, over: null, widths: [] });
    onDragging(false);
  };
  const onDragStart = (event: DragStartEvent) => {
    const widths = [...(headerRef.current?.children ?? [])].map((cell) => cell.getBoundingClientRect().width);
    setDrag({ active: String(event.active.id), over: null, widths });
    onDragging(true);
  };
  const onDragOver = (event: DragOverEvent) => setDrag((d) => ({ ...d, over: event.over ? String(event.over.id) : null }));
  const onDragEnd = (event: DragEndEvent) => {
    clearDrag();
    const moved = String(event.active.id);
    const target = event.over ? String(event.over.id) : null;
    if (target === null || target === moved) return;
    const next = moveListId(order, moved, target);
    setOrder(next);
    void sendReorder(next);
  };
  const sendReorder = async (next: string[]) => {
    const request = reorderRequest(next, byListId);
    const previousMap = mapRef.current;
    mapRef.current = mapForOrder(next.map((id) => byListId.get(id)).filter((r): r is RepositoryRow => r !== undefined));
    try {
      await commands.environmentReorderRepositories({ repos: request });
    } catch (error) {
      mapRef.current = previousMap;
      reportThrownError(error);
    } finally {
      void queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY });
    }
  };

  // The order rows take while a drag is under way: each row is striped by
  // the place it is moving to.
  const projected = drag.active && drag.over ? moveListId(order, drag.active, drag.over) : order;
  const activeRow = drag.active ? byListId.get(drag.active) : undefined;

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={collision}
      modifiers={[restrictToVerticalAxis]}
      autoScroll={false}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragEnd={onDragEnd}
      onDragCancel={clearDrag}
    >
      {/* Fitted to the card: names and addresses come from anyone's repository
          and wrap within their columns, so that no long one pushes the remove
          buttons and the handles out of view. */}
      <ScrollableCardTable className="grow min-h-0" viewportRef={scrollRef} layout="fit">
        <thead className="sticky top-0 z-10 bg-card">
          {/* The narrow columns are as wide as their content: a width of 1px, as a
              width of 0 is taken by the window's engine for none, and widened. */}
          <tr ref={headerRef}>
            <th className="px-2.5 py-1.5 w-px"></th>
            <th className="px-2.5 py-1.5">{tc("general:name")}</th>
            <th className="px-2.5 py-1.5">{tc("vpm repositories:url")}</th>
            <th className="px-2.5 py-1.5 w-px"></th>
            <th className="px-2.5 py-1.5 w-px"></th>
          </tr>
        </thead>
        <tbody data-focus-place="repositories">
          {PREDEFINED.map((repository, index) => (
            <PredefinedRow
              key={repository.id}
              id={repository.id}
              name={tc(repository.name)}
              url={repository.url}
              shown={!hidden.has(repository.id)}
              position={index}
              animation={animation}
              last={index === PREDEFINED.length - 1}
            />
          ))}
          <SortableContext items={order} strategy={verticalListSortingStrategy}>
            {order.map((listId) => {
              const row = byListId.get(listId);
              if (!row) return null;
              return (
                <UserRow
                  key={listId}
                  row={row}
                  shown={!hidden.has(row.id)}
                  position={projected.indexOf(listId) + 2}
                  animation={animation}
                  dragging={drag.active !== null}
                />
              );
            })}
          </SortableContext>
        </tbody>
      </ScrollableCardTable>
      <DragOverlay dropAnimation={animation ? { duration: 250, easing: "ease" } : null}>
        {activeRow && (
          <table className="w-full table-fixed text-left bg-card shadow-md" style={{ width: sum(drag.widths) || undefined }}>
            <colgroup>
              {drag.widths.map((w, i) => (
                <col key={i} style={{ width: w }} />
              ))}
            </colgroup>
            <tbody>
              <tr className={stripe(projected.indexOf(activeRow.listId) + 2)}>
                <RowCells
                  name={activeRow.display_name}
                  url={activeRow.url ?? ""}
                  shown={!hidden.has(activeRow.id)}
                  onShownChange={() => {}}
                  checkboxDisabled
                  remove={<RemoveButton disabled tooltip={tc("vpm repositories:remove repository")} />}
                  handle={<GripVertical className="size-5 cursor-move" />}
                />
              </tr>
            </tbody>
          </table>
        )}
      </DragOverlay>
    </DndContext>
  );
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
const stripe = (position: number) => cn(position % 2 === 1 && "bg-secondary/30");

function useEdgeScroll(active: boolean, scrollRef: React.RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    if (!active) return;
    let pointerY: number | null = null;
    const onMove = (e: PointerEvent) => (pointerY = e.clientY);
    window.addEventListener("pointermove", onMove, { passive: true });
    let frame = requestAnimationFrame(function step() {
      const viewport = scrollRef.current;
      if (viewport && pointerY !== null) {
        const rect = viewport.getBoundingClientRect();
        const by = edgeScrollStep(pointerY, rect.top, rect.bottom);
        if (by !== 0) viewport.scrollBy({ top: by, behavior: "instant" });
      }
      frame = requestAnimationFrame(step);
    });
    return () => {
      window.removeEventListener("pointermove", onMove);
      cancelAnimationFrame(frame);
    };
  }, [active, scrollRef]);
}

function RowCells({
  name,
  url,
  shown,
  onShownChange,
  checkboxDisabled,
  remove,
  handle,
}: {
  name: ReactNode;
  url: string;
  shown: boolean;
  onShownChange: (shown: boolean) => void;
  checkboxDisabled?: boolean;
  remove: ReactNode;
  handle: ReactNode;
}) {
  // The check box shows the repository: it is named by the repository's name.
  const nameId = useId();
  return (
    <>
      <td className="px-2.5 py-1.5">
        <Checkbox aria-labelledby={nameId} checked={shown} disabled={checkboxDisabled} onCheckedChange={(c) => onShownChange(c === true)} />
      </td>
      <td
        id={nameId}
        className="px-2.5 py-1.5 cursor-pointer whitespace-normal wrap-anywhere"
        onClick={() => !checkboxDisabled && onShownChange(!shown)}
      >
        {name}
      </td>
      <td className="px-2.5 py-1.5 whitespace-normal wrap-anywhere">{breakAfterSlashes(url)}</td>
      <td className="px-2.5 py-1.5">{remove}</td>
      <td className="px-2.5 py-1.5">{handle}</td>
    </>
  );
}

// Named for what it does; the tooltip may say instead why it cannot.
function RemoveButton({ disabled, tooltip, onClick }: { disabled?: boolean; tooltip: ReactNode; onClick?: () => void }) {
  const removeLabel = useText("vpm repositories:remove repository");
  return (
    <Tooltip content={tooltip}>
      {/* A disabled button gets no pointer events; the wrapper keeps the tooltip. */}
      <span className="inline-block">
        <Button variant="ghost" size="icon" disabled={disabled} aria-label={removeLabel} onClick={onClick}>
          <CircleX className="size-5 text-destructive" />
        </Button>
      </span>
    </Tooltip>
  );
}

function PredefinedRow({
  id,
  name,
  url,
  shown,
  position,
  animation,
  last,
}: {
  id: string;
  name: ReactNode;
  url: string;
  shown: boolean;
  position: number;
  animation: boolean;
  last: boolean;
}) {
  return (
    <tr
      data-repository-id={id}
      data-focus-place={id}
      className={cn(stripe(position), last && "border-b", animation && "transition-colors")}
    >
      <RowCells
        name={name}
        url={url}
        shown={shown}
        onShownChange={(s) => void setRepositoryShown(id, s)}
        remove={<RemoveButton disabled tooltip={tc("vpm repositories:tooltip:remove curated or official repository")} />}
        handle={<GripVertical className="size-5 opacity-50 cursor-not-allowed" />}
      />
    </tr>
  );
}

function UserRow({
  row,
  shown,
  position,
  animation,
  dragging,
}: {
  row: RepositoryRow;
  shown: boolean;
  position: number;
  animation: boolean;
  dragging: boolean;
}) {
  const sortable = useSortable({ id: row.listId, transition: animation ? undefined : null });
  const dragLabel = useText("general:button:drag to reorder");
  const style: CSSProperties = {
    transform: CSS.Translate.toString(sortable.transform),
    transition:
      [animation ? sortable.transition : undefined, animation && !dragging ? "background-color 200ms ease" : undefined]
        .filter(Boolean)
        .join(", ") || undefined,
    opacity: sortable.isDragging ? 0 : undefined,
  };
  return (
    <tr
      ref={sortable.setNodeRef}
      style={style}
      data-repository-id={row.id}
      data-list-id={row.listId}
      data-focus-place={row.listId}
      className={stripe(position)}
    >
      <RowCells
        name={row.display_name}
        url={row.url ?? ""}
        shown={shown}
        onShownChange={(s) => void setRepositoryShown(row.id, s)}
        remove={<RemoveButton tooltip={tc("vpm repositories:remove repository")} onClick={() => void confirmRemoveRepository(row)} />}
        handle={
          <button
            type="button"
            ref={sortable.setActivatorNodeRef}
            aria-label={dragLabel}
            className="cursor-move touch-none"
            {...sortable.attributes}
            {...sortable.listeners}
          >
            <GripVertical className="size-5" />
          </button>
        }
      />
    </tr>
  );
}
