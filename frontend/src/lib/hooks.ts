import { useEffect, useRef, useState } from "react";
import { useLocation } from "@tanstack/react-router";
import globalInfo from "@/lib/global-info";

// The value before the latest change of `value` (on the first render, `value`).
export function usePrevious<T>(value: T): T {
  const [state, setState] = useState<{ current: T; previous: T }>({ current: value, previous: value });
  if (!Object.is(state.current, value)) {
    const next = { current: value, previous: state.current };
    setState(next);
    return next.previous;
  }
  return state.previous;
}

export function useDocumentEvent<K extends string>(
  type: K,
  handler: (event: K extends keyof DocumentEventMap ? DocumentEventMap[K] : Event) => void,
  dependencies: unknown[] = [],
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (e: Event) => latest.current(e as never);
    document.addEventListener(type, listener);
    return () => document.removeEventListener(type, listener);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [type, ...dependencies]);
}

// F3, or F with Control (Command on macOS): the find shortcut.
export function isFindKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey">, osType = globalInfo.osType): boolean {
  if (e.key === "F3") return true;
  const modifier = osType === "Darwin" ? e.metaKey : e.ctrlKey;
  return modifier && (e.key === "f" || e.key === "F");
}

// The previous page, for transitions that depend on where the user came from.
let currentPathName = "";
let previousPathName = "";

export function updatePrevPathName(pathname: string): void {
  if (pathname === currentPathName) return;
  previousPathName = currentPathName;
  currentPathName = pathname;
}

export function usePrevPathName(): string {
  const location = useLocation();
  updatePrevPathName(location.pathname);
  return previousPathName;
}

// Starts a dialog's operation once, however often the dialog renders.
export function useOnce(start: () => void) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    start();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
