// The dialog manager: pages open modal dialogs as awaitable steps of a flow.
// A flow holds one handle, shows content with `replace`, asks questions with
// `ask` (the answer leaves the dialog on screen but inert until the next step)
// or `askClosing`, and closes the dialog when it ends, however it ends.

import { useLayoutEffect, useState, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { cn } from "@/lib/cn";

export type DialogView =
  | { type: "before" }
  | { type: "content"; element: ReactNode }
  | { type: "asking"; element: ReactNode }
  | { type: "asked"; element: ReactNode };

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

interface Entry {
  key: number;
  view: DialogView;
  closing: boolean;
}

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
  let view: DialogView = element === undefined ? { type: "before" } : { type: "content", element };
  let shown = false;
  let closed = false;

  const publish = () => {
    if (closed) return;
    if (!shown) {
      if (view.type === "before") return;
      shown = true;
      store.update([...store.entries, { key, view, closing: false }]);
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

export function showDialog<C extends AnyDialogComponent>(
  component: C,
  props: PropsOf<C>,
): Promise<ResultOf<C>> {
  return openDialog().askClosing(component, props);
}

export function DialogRoot() {
  const [store] = useState(() => new Store());
  useLayoutEffect(() => {
    if (root !== null) throw new Error("Multiple DialogRoot is mounted");
    root = store;
    return () => {
      if (root === store) root = null;
    };
  }, [store]);
  const entries = useSyncExternalStore(store.subscribe, store.snapshot);
  return (
    <>
      {entries.map((entry) => (
        <ManagedDialog key={entry.key} entry={entry} />
      ))}
    </>
  );
}

function ManagedDialog({ entry }: { entry: Entry }) {
  const view = entry.view;
  const element = view.type === "before" ? null : view.element;
  return (
    // Escape and clicks outside never close a managed dialog: its flow does.
    <DialogPrimitive.Root open={!entry.closing}>
      <DialogPrimitive.Portal>
        <DialogOverlay />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className={cn(
            "fixed left-[50%] top-[50%] z-50 grid w-full max-w-3xl translate-x-[-50%] translate-y-[-50%] gap-4 border bg-background p-4 shadow-lg duration-200",
            "data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0 data-[state=closed]:zoom-out-95 data-[state=open]:zoom-in-95 sm:rounded-lg",
            "max-h-[calc(100dvh-2rem)] overflow-y-auto whitespace-normal",
          )}
        >
          <div
            className={cn("contents", view.type === "asked" && "pointer-events-none")}
            data-dialog-state={view.type}
            inert={view.type === "asked" ? true : undefined}
          >
            {element}
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// Takes every pointer event outside the dialog and locks the page's scrolling
// while it is open (a style element carrying the page's nonce).
export function DialogOverlay() {
  return (
    <DialogPrimitive.Overlay
      className="fixed inset-0 z-50 bg-black/80 data-[state=open]:animate-in data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:fade-in-0"
    />
  );
}

// Building blocks of dialog content.
export function DialogTitle({ className, children }: { className?: string; children?: ReactNode }) {
  return <DialogPrimitive.Title className={cn("text-2xl font-semibold mb-4", className)}>{children}</DialogPrimitive.Title>;
}

export function DialogDescription({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("text-muted-foreground", className)}>{children}</div>;
}

export function DialogHeader({ className, children }: { className?: string; children?: ReactNode }) {
  return <div className={cn("flex flex-col space-y-1.5 text-center sm:text-left", className)}>{children}</div>;
}

export function DialogFooter({ className, children }: { className?: string; children?: ReactNode }) {
  return (
    <div className={cn("flex flex-col-reverse sm:flex-row sm:justify-end gap-2", className)}>{children}</div>
  );
}
