// An editable list whose rows keep their identity while values change and
// rows move, with buttons to insert, remove and reorder.

import { useMemo, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, CircleMinus, CirclePlus } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useText } from "@/lib/i18n";

export class ItemId {
  private static next = 0;
  readonly n = ItemId.next++;
  toString(): string {
    return `id-${this.n}`;
  }
}

export interface Item<T> {
  id: ItemId;
  value: T;
}

export const ReorderableListContextInternal = Symbol("ReorderableListContextInternal");

export type Position = { after: ItemId } | { before: ItemId };

export interface ReorderableListContext<T> {
  value: T[];
  setList(next: T[] | ((current: T[]) => T[])): void;
  add(value: T, position?: Position): void;
  update(id: ItemId, next: T | ((old: T) => T)): void;
  remove(id: ItemId): void;
  [ReorderableListContextInternal]: {
    list: Item<T>[];
    defaultValue: T;
    swap(a: number, b: number): void;
    reorderable: boolean;
    addable: boolean;
  };
}

const wrap = <T,>(values: T[]): Item<T>[] => values.map((value) => ({ id: new ItemId(), value }));

// The pure steps of the list, shared by the hook and its tests.
export const listOps = {
  add<T>(list: Item<T>[], value: T, position?: Position): Item<T>[] {
    const item = { id: new ItemId(), value };
    if (!position) return [...list, item];
    const anchor = "after" in position ? position.after : position.before;
    const index = list.findIndex((i) => i.id === anchor);
    if (index < 0) return list;
    const at = "after" in position ? index + 1 : index;
    return [...list.slice(0, at), item, ...list.slice(at)];
  },
  update<T>(list: Item<T>[], id: ItemId, next: T | ((old: T) => T)): Item<T>[] {
    if (!list.some((i) => i.id === id)) return list;
    return list.map((i) => (i.id === id ? { id, value: typeof next === "function" ? (next as (old: T) => T)(i.value) : next } : i));
  },
  remove<T>(list: Item<T>[], id: ItemId): Item<T>[] {
    return list.filter((i) => i.id !== id);
  },
  swap<T>(list: Item<T>[], a: number, b: number): Item<T>[] {
    if (a < 0 || b < 0 || a >= list.length || b >= list.length) return list;
    const copy = [...list];
    [copy[a], copy[b]] = [copy[b], copy[a]];
    return copy;
  },
};

export function useReorderableList<T>({
  defaultValue,
  defaultArray,
  allowEmpty = true,
  reorderable = true,
  addable = true,
}: {
  defaultValue: T;
  defaultArray?: T[] | (() => T[]);
  allowEmpty?: boolean;
  reorderable?: boolean;
  addable?: boolean;
}): ReorderableListContext<T> {
  const nonEmpty = (list: Item<T>[]) => (allowEmpty || list.length > 0 ? list : wrap([defaultValue]));
  const [list, setListState] = useState<Item<T>[]>(() => {
    const initial = typeof defaultArray === "function" ? defaultArray() : (defaultArray ?? []);
    return nonEmpty(wrap(initial));
  });
  const value = useMemo(() => list.map((i) => i.value), [list]);
  return {
    value,
    setList(next) {
      if (typeof next === "function") {
        setListState((current) => nonEmpty(wrap(next(current.map((i) => i.value)))));
      } else {
        setListState(wrap(next));
      }
    },
    add: (v, position) => setListState((l) => listOps.add(l, v, position)),
    update: (id, next) => setListState((l) => listOps.update(l, id, next)),
    remove: (id) => setListState((l) => nonEmpty(listOps.remove(l, id))),
    [ReorderableListContextInternal]: {
      list,
      defaultValue,
      swap: (a, b) => setListState((l) => listOps.swap(l, a, b)),
      reorderable,
      addable,
    },
  };
}

export function ReorderableList<T>({
  context,
  renderItem,
  ifEmpty,
  disabled,
}: {
  context: ReorderableListContext<T>;
  renderItem: (value: T, id: ItemId) => ReactNode;
  ifEmpty?: () => ReactNode;
  disabled?: boolean;
}) {
  const internal = context[ReorderableListContextInternal];
  const list = internal.list;
  const labels = {
    add: useText("general:button:add row"),
    remove: useText("general:button:remove row"),
    up: useText("general:button:move up"),
    down: useText("general:button:move down"),
  };
  if (list.length === 0) return <>{ifEmpty?.() ?? null}</>;
  return (
    <>
      {list.map((item, index) => (
        <tr key={item.id.toString()}>
          {renderItem(item.value, item.id)}
          {/* As wide as its buttons: a width of 0 is taken by the window's engine for none. */}
          <td className="w-px">
            <div className="flex flex-row items-center">
              {internal.addable && (
                <Button
                  variant="ghost"
                  size="icon"
                  disabled={disabled}
                  aria-label={labels.add}
                  onClick={() => context.add(internal.defaultValue, { after: item.id })}
                >
                  <CirclePlus className="text-success" />
                </Button>
              )}
              <Button variant="ghost" size="icon" disabled={disabled} aria-label={labels.remove} onClick={() => context.remove(item.id)}>
                <CircleMinus className="text-destructive" />
              </Button>
              {internal.reorderable && (
                <div className="flex flex-col">
                  <Button
                    variant="ghost"
                    className="h-5 px-1"
                    disabled={disabled || index === 0}
                    aria-label={labels.up}
                    onClick={() => internal.swap(index, index - 1)}
                  >
                    <ArrowUp className="size-3" />
                  </Button>
                  <Button
                    variant="ghost"
                    className="h-5 px-1"
                    disabled={disabled || index === list.length - 1}
                    aria-label={labels.down}
                    onClick={() => internal.swap(index, index + 1)}
                  >
                    <ArrowDown className="size-3" />
                  </Button>
                </div>
              )}
            </div>
          </td>
        </tr>
      ))}
    </>
  );
}
