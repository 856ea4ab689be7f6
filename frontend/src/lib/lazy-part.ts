// A module of UI primitives that the page does without until it is first
// used: a component draws a stand-in of the same look and role until then,
// and asks for the module when the user reaches for it. Once the module is
// here, components drawn after that use it at once.
import { useState } from "react";

export interface LazyPart<T> {
  // The module, when it has arrived.
  current(): T | null;
  // Asks for the module (once) and resolves with it.
  load(): Promise<T>;
}

export function lazyPart<T>(importer: () => Promise<T>): LazyPart<T> {
  let loaded: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    current: () => loaded,
    load() {
      pending ??= importer().then(
        (module) => (loaded = module),
        (error: unknown) => {
          pending = null; // a later use asks again
          throw error;
        },
      );
      return pending;
    },
  };
}

// The module for a component that was first drawn as a stand-in: it changes
// to the real thing only when `use` is called (from the stand-in's own
// handlers), so a stand-in the user never touches is never drawn again. The
// stand-in's element is replaced by the real one then; `how` says why, for
// the real component to take over what the user started (open, focus).
export function usePart<T, How>(part: LazyPart<T>): [{ module: T; how: How | null } | null, (how: How) => void] {
  const [state, setState] = useState<{ module: T; how: How | null } | null>(() => {
    const module = part.current();
    return module ? { module, how: null } : null;
  });
  const use = (how: How) => {
    part.load().then(
      (module) => setState((old) => old ?? { module, how }),
      (error: unknown) => console.error("a part of the page could not be loaded", error),
    );
  };
  return [state, use];
}

// The element a replaced stand-in hands the focus on to: the element itself
// when it takes focus, else the first one inside it that does.
export function focusTarget(element: HTMLElement | null): HTMLElement | null {
  if (!element) return null;
  if (element.tabIndex >= 0) return element;
  return element.querySelector<HTMLElement>("button, a[href], input, select, textarea, [tabindex]:not([tabindex='-1'])");
}
