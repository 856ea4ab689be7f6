// The identity of the user repository rows: each row keeps a list id across
// refreshes and reorders, so dragging and animation follow the same row even
// though the program renumbers the entries.

import type { UiUserRepository, UiUserRepositoryRef } from "@/lib/bindings-types";

export interface RepositoryRow extends UiUserRepository {
  listId: string;
}

// A repository's id and URL; a key that occurs again gets " 1", " 2", ...
export function rowKeys(repositories: Pick<UiUserRepository, "id" | "url">[]): string[] {
  const used = new Set<string>();
  return repositories.map((repository) => {
    const base = `${repository.id} ${repository.url ?? ""}`;
    let key = base;
    for (let n = 1; used.has(key); n++) key = `${base} ${n}`;
    used.add(key);
    return key;
  });
}

// Rows for a new list: a key seen before keeps its list id, any other gets a
// new one; keys that disappeared are forgotten.
export function assignListIds(
  previous: ReadonlyMap<string, string>,
  repositories: UiUserRepository[],
  newId: () => string,
): { rows: RepositoryRow[]; map: Map<string, string> } {
  const keys = rowKeys(repositories);
  const map = new Map<string, string>();
  const rows = repositories.map((repository, i) => {
    const listId = previous.get(keys[i]) ?? newId();
    map.set(keys[i], listId);
    return { ...repository, listId };
  });
  return { rows, map };
}

// The map for rows in a new order, each keeping its list id.
export function mapForOrder(rows: RepositoryRow[]): Map<string, string> {
  const keys = rowKeys(rows);
  return new Map(rows.map((row, i) => [keys[i], row.listId]));
}

export function moveListId(order: string[], moved: string, target: string): string[] {
  const from = order.indexOf(moved);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return order;
  const next = [...order];
  next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The request for the program: each row's index as last received and its id.
export function reorderRequest(order: string[], byListId: ReadonlyMap<string, RepositoryRow>): UiUserRepositoryRef[] {
  const repos: UiUserRepositoryRef[] = [];
  for (const listId of order) {
    const row = byListId.get(listId);
    if (row) repos.push({ index: row.index, id: row.id });
  }
  return repos;
}

export const EDGE_SCROLL_ZONE = 80;
export const EDGE_SCROLL_MAX_STEP = 15;

// How far the viewport scrolls in one frame for a pointer at `y` (negative:
// up), faster the nearer the pointer is to the edge.
export function edgeScrollStep(y: number, top: number, bottom: number): number {
  const fromTop = y - top;
  if (fromTop >= 0 && fromTop < EDGE_SCROLL_ZONE) return -EDGE_SCROLL_MAX_STEP * (1 - fromTop / EDGE_SCROLL_ZONE);
  const fromBottom = bottom - y;
  if (fromBottom >= 0 && fromBottom < EDGE_SCROLL_ZONE) return EDGE_SCROLL_MAX_STEP * (1 - fromBottom / EDGE_SCROLL_ZONE);
  return 0;
}
