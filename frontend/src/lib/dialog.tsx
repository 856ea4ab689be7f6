// The dialog manager: pages open modal dialogs as awaitable steps of a flow.
// A flow holds one handle, shows content with `replace`, asks questions with
// `ask` (the answer leaves the dialog on screen but inert until the next step)
// or `askClosing`, and closes the dialog when it ends, however it ends.

import { useContext, useEffect, useLayoutEffect, useState, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { cn } from "@/lib/cn";
import { DialogPartsContext, type DialogView, type Entry } from "@/lib/dialog-parts";
import { captureFocusOrigin, followFocus } from "@/lib/focus-origin";

export type { DialogView } from "@/lib/dialog-parts";

export interface DialogContext<R> {
  closing: boolean;
  close: (value: R) => void;
  error: (error: unknown) => void;
}

export interface DialogProps<R> {
  dialog: DialogContext<R>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyDialogComponent = ComponentType<any>;
type PropsOf<C> = C extends ComponentType<infer P> ? Omit<P, "dialog"> : never;
type ResultOf<C> = C extends ComponentType<infer P> ? (P extends { dialog: DialogContext<infer R> } ? R : never) : never;

export interface DialogHandle {
  replace(element: ReactNode): void;
  ask<C extends AnyDialogComponent>(component: C, props: PropsOf<C>): Promise<ResultOf<C>>;
  askClosing<C extends AnyDialogComponent>(component: C, props: PropsOf<C>): Promise<ResultOf<C>>;
  close(): void;
  [Symbol.dispose](): void;
}

// Closed dialogs stay mounted this long so their closing animation plays.
export const CLOSE_DELAY_MS = 2000;

class Store {
  entries: Entry[] = [];
  nextKey = 0;
  private listeners = new Set<() => void>();
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  snapshot = () => this.entries;
  update(entries: Entry[]) {
    this.entries = entries;
    for (const l of [...this.listeners]) l();
  }
}

let root: Store | null = null;

if (typeof Symbol.dispose !== "symbol") {
  (Symbol as unknown as { dispose: symbol }).dispose = Symbol("Symbol.dispose");
}

export function openDialog(element?: ReactNode): DialogHandle {
  if (!root) throw new Error("No Root is mounted");
  const store = root;
  const key = store.nextKey++;
  // Taken when the flow starts, before its work can disable the control that started it.
  const origin = captureFocusOrigin();
  let view: DialogView = element === undefined ? { type: "before" } : { type: "content", element };
  let shown = false;
  let closed = false;

  const publish = () => {
    if (closed) return;
    if (!shown) {
      if (view.type === "before") return;
      shown = true;
      store.update([...store.entries, { key, view, closing: false, origin }]);
      return;
    }
    store.update(store.entries.map((e) => (e.key === key ? { ...e, view } : e)));
  };
  const setView = (next: DialogView) => {
    view = next;
    publish();
  };
  const close = () => {
    if (closed) return;
    closed = true;
    if (!shown) return;
    store.update(store.entries.map((e) => (e.key === key ? { ...e, closing: true } : e)));
    setTimeout(() => store.update(store.entries.filter((e) => e.key !== key)), CLOSE_DELAY_MS);
  };
  const ask = <R,>(component: ComponentType<DialogProps<R>>, props: object, closing: boolean): Promise<R> => {
    if (view.type === "asking") throw new Error("another ask in progress");
    return new Promise<R>((resolve, reject) => {
      let answered = false;
      const context: DialogContext<R> = {
        closing,
        close: (value) => {
          if (answered) return;
          answered = true;
          resolve(value);
          if (closing) close();
          else setView({ type: "asked", element: view.type === "asking" ? view.element : null });
        },
        error: (error) => {
          if (answered) return;
          answered = true;
          reject(error);
          if (closing) close();
          else setView({ type: "asked", element: view.type === "asking" ? view.element : null });
        },
      };
      const Component = component;
      setView({ type: "asking", element: <Component {...props} dialog={context} /> });
    });
  };

  publish();

  return {
    replace(next) {
      if (view.type === "asking") throw new Error("another ask in progress");
      setView({ type: "content", element: next });
    },
    ask(component, props) {
      return ask(component as never, props as object, false) as never;
    },
    askClosing(component, props) {
      return ask(component as never, props as object, true) as never;
    },
    close,
    [Symbol.dispose]: close,
  };
}

export function showDialog<C extends AnyDialogComponent>(component: C, props: PropsOf<C>): Promise<ResultOf<C>> {
  return openDialog().askClosing(component, props);
}

export function DialogRoot() {
  const [store] = useState(() => new Store());
  useLayoutEffect(() => {
    if (root !== null) throw new Error("Multiple DialogRoot is mounted");
    root = store;
    const unfollow = followFocus();
    return () => {
      unfollow();
      if (root === store) root = null;
    };
  }, [store]);
  const entries = useSyncExternalStore(store.subscribe, store.snapshot);
  const Frame = useSyncExternalStore(subscribeFrame, loadedFrame);
  useEffect(() => {
    // Ready before the first dialog, once the page has drawn. A program that
    // has gone meanwhile answers nothing: the first dialog tries again.
    const idle = setTimeout(() => void loadDialogFrame().catch(() => {}), FRAME_PRELOAD_MS);
    return () => clearTimeout(idle);
  }, []);
  const wanted = entries.length > 0 && Frame === null;
  useEffect(() => {
    if (wanted) loadDialogFrame().catch((error) => console.error("the dialog could not be drawn", error));
  }, [wanted]);
  // Dialogs are drawn one at a time, each after the one before it: a modal
  // dialog hides the rest of the page from assistive technology as it comes
  // up, and two coming up together (two choosers asked for at once) would
  // each hide the other, leaving no dialog that a screen reader can reach.
  const [drawn, setDrawn] = useState<ReadonlySet<number>>(() => new Set());
  const next = entries.find((entry) => !drawn.has(entry.key));
  useEffect(() => {
    if (Frame !== null && next) setDrawn((keys) => new Set(keys).add(next.key));
  }, [Frame, next]);
  if (Frame === null) return null;
  return (
    <>
      {entries
        .filter((entry) => drawn.has(entry.key))
        .map((entry) => (
          <Frame key={entry.key} entry={entry} />
        ))}
    </>
  );
}

// The frame that draws a dialog, with the UI primitives it needs, is a module
// of its own: the pages draw without it, and it loads a moment after the page
// has drawn, or with the first dialog if that comes sooner.
type FrameModule = typeof import("@/lib/dialog-frame");
const FRAME_PRELOAD_MS = 1000;
let frameLoad: Promise<FrameModule> | null = null;
let frame: FrameModule["default"] | null = null;
const frameListeners = new Set<() => void>();

function subscribeFrame(listener: () => void) {
  frameListeners.add(listener);
  return () => frameListeners.delete(listener);
}

const loadedFrame = () => frame;

export function loadDialogFrame(): Promise<FrameModule> {
  frameLoad ??= import("@/lib/dialog-frame").then(
    (module) => {
      frame = module.default;
      for (const listener of [...frameListeners]) listener();
      return module;
    },
    (error) => {
      frameLoad = null;
      throw error;
    },
  );
  return frameLoad;
}

// Building blocks of dialog content.
export function DialogTitle({ className, children }: { className?: string; children?: ReactNode }) {
  const parts = useContext(DialogPartsContext);
  const Title = parts?.Title ?? "h2";
  return <Title className={cn("text-2xl font-semibold mb-4", className)}>{children}</Title>;
}

export function DialogDescription({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("text-muted-foreground", className)}>{children}</div>;
}

export function DialogHeader({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("flex flex-col space-y-1.5 text-center sm:text-left", className)}>{children}</div>;
}

// A row of buttons at the end; buttons that do not fit one line (long texts in
// some languages) wrap onto the next, still in their order and at the end,
// instead of widening the dialog past its edge.
export function DialogFooter({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("flex flex-col-reverse sm:flex-row sm:flex-wrap sm:justify-end gap-2", className)}>{children}</div>;
}
