// Every short notice of the front end. At most MAX_VISIBLE_TOASTS show at
// once; the rest wait their turn, so a burst of errors never covers the window.

import type { ToastContent, ToastOptions } from "react-toastify/unstyled";
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { breakAfterSlashes, SlashBreaks, tc } from "@/lib/i18n";
import { lazyPart } from "@/lib/lazy-part";
import { queryClient } from "@/lib/query-client";
import { CONNECTION_LOST } from "@/lib/transport";

// The toasts' library loads with the first toast, once the page has drawn
// the answers it was waiting for (for at most START_WAIT_MS): a notice from
// before the page opened (the log's errors) does not hold up the project
// list. A toast asked for before the library has arrived waits for it, in
// order; the library keeps those it gets before its container is drawn
// until it is.
const START_WAIT_MS = 1000;
const toastify = lazyPart(() => pageSettled().then(() => import("@/lib/toastify")));
type ToastModule = typeof import("@/lib/toastify");
type Toast = ToastModule["toast"];

function pageSettled(): Promise<void> {
  return new Promise((resolve) => {
    const idle = () => {
      if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: START_WAIT_MS });
      else setTimeout(resolve, 0);
    };
    if (queryClient.isFetching() === 0) return idle();
    let finished = false;
    const done = () => {
      if (finished) return;
      finished = true;
      clearTimeout(deadline);
      unsubscribe();
      idle();
    };
    const deadline = setTimeout(done, START_WAIT_MS);
    const unsubscribe = queryClient.getQueryCache().subscribe(() => {
      if (queryClient.isFetching() === 0) done();
    });
  });
}

// The container, waiting for the library (one at a time is mounted).
const containerWaiting = new Set<(module: ToastModule) => void>();

function show(post: (toast: Toast) => void) {
  const loaded = toastify.current();
  if (loaded) return post(loaded.toast);
  toastify.load().then(
    (module) => {
      for (const ready of [...containerWaiting]) ready(module);
      post(module.toast);
    },
    // The program has gone (the overlay says so) or the file is missing; the
    // next toast asks again.
    (error: unknown) => console.warn("a notice could not be shown", error),
  );
}

export const MAX_VISIBLE_TOASTS = 5;

// A toast is narrow and often names a path, an address or a package with
// its version: its text wraps at spaces and after slashes, and breaks inside
// a word only when the word cannot fit on a line of its own.
function content(message: unknown): ToastContent {
  if (typeof message === "function") return message as ToastContent;
  return (
    <div className="brumo-toast-text">
      {typeof message === "string" ? breakAfterSlashes(message) : <SlashBreaks value>{message as ReactNode}</SlashBreaks>}
    </div>
  );
}

const plain = (options?: ToastOptions) => (message: unknown) => show((toast) => toast(content(message), options));

export const toastNormal = plain();
export const toastInfo = (message: unknown) => show((toast) => toast.info(content(message)));
export const toastSuccess = (message: unknown) => show((toast) => toast.success(content(message)));
// `drawn` is called once the toast has been handed to the library, which
// loads with the first toast.
export const toastWarning = (message: unknown, drawn?: () => void) =>
  show((toast) => {
    toast.warning(content(message));
    drawn?.();
  });
export const toastError = (message: unknown, drawn?: () => void) =>
  show((toast) => {
    toast.error(content(message), { pauseOnFocusLoss: true });
    drawn?.();
  });

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export function toastThrownError(error: unknown): void {
  // The connection overlay already says so, once for every call that failed.
  if (error === CONNECTION_LOST) return;
  if (typeof error === "string") {
    toastError(error);
    return;
  }
  if (error === null) return;
  if (isObject(error)) {
    // Already logged at level Error, which the log listener shows as a toast.
    if (error.type === "Unrecoverable") return;
    if (error.type === "Localizable" && typeof error.id === "string") {
      toastError(tc(error.id, (error.args as Record<string, unknown>) ?? {}));
      return;
    }
    if (error instanceof Error || typeof error.message === "string") {
      toastError(String(error.message));
      return;
    }
  }
  toastError(JSON.stringify(error));
}

// A failure the user is shown (as toastThrownError shows it) and that stays on
// the console for whoever looks into it, with what was being done when given.
export function reportThrownError(error: unknown, doing?: string): void {
  if (doing === undefined) console.error(error);
  else console.error(doing, error);
  toastThrownError(error);
}

// The one toast container, mounted by the root: bottom right, oldest first,
// three seconds each, paused while hovered. Drawn once the library is here.
export function AppToastContainer() {
  const [ToastContainer, setContainer] = useState<ComponentType<import("react-toastify/unstyled").ToastContainerProps> | null>(
    () => toastify.current()?.ToastContainer ?? null,
  );
  useEffect(() => {
    if (ToastContainer) return;
    const ready = (module: ToastModule) => setContainer(() => module.ToastContainer);
    containerWaiting.add(ready);
    return () => void containerWaiting.delete(ready);
  }, [ToastContainer]);
  if (!ToastContainer) return null;
  return (
    <ToastContainer
      position="bottom-right"
      autoClose={3000}
      newestOnTop={false}
      closeOnClick
      rtl={false}
      pauseOnFocusLoss={false}
      draggable
      pauseOnHover
      theme="light"
      limit={MAX_VISIBLE_TOASTS}
      className="whitespace-normal"
    />
  );
}
