// Gives the focus back to where the keyboard was when a dialog came up
// (focus-origin.ts), once the page can take it.
//
// While the page behind is busy (a region of it marked aria-busy: its
// controls are disabled while the dialog's work finishes), the focus waits.
// Then it goes, in this order, to:
// 1. the control itself, where it still is and can take it;
// 2. where the control has gone from a place that is still there, what took
//    its spot (a remove button where the add button was), else the control
//    that followed it, else the one before it, else the next control after
//    the place;
// 3. where the place is drawn anew (a row that moved when the rows were
//    sorted again; a long table draws it first), the control with the same
//    label in it, else its first one;
// 4. where the place is gone, the place that followed it (else the one
//    before it), and in it the same column, or the control with the same
//    label, or its first one.
// A page that has gone (the flow went elsewhere) gets nothing back.
//
// Until the user moves the focus or points, a control that got the focus
// back keeps it the same way when it goes away in turn: a row removed once
// the dialog has closed hands it to its neighbour.

import {
  childPlaces,
  controlsIn,
  enclosingPlace,
  labelOf,
  lastInputKind,
  originOf,
  placeName,
  placesAround,
  revealerOf,
  type FocusOrigin,
  type PlaceStep,
} from "@/lib/focus-origin";

const WATCHED_ATTRIBUTES = ["disabled", "aria-disabled", "aria-busy", "data-focus-place", "inert", "hidden"];

export function pageBusy(): boolean {
  return [...document.querySelectorAll('[aria-busy="true"]')].some((e) => !e.closest('[role="dialog"]'));
}

export function usable(element: HTMLElement): boolean {
  return (
    element.isConnected &&
    element.tabIndex >= 0 &&
    !element.matches(":disabled") &&
    element.getAttribute("aria-disabled") !== "true" &&
    !element.closest('[inert], [role="dialog"]') &&
    (typeof element.checkVisibility !== "function" || element.checkVisibility())
  );
}

// An item of a menu or list box, reached by its arrow keys rather than by Tab.
const itemUsable = (item: HTMLElement) => item.isConnected && !item.matches(":disabled, [data-disabled]") && !item.closest("[inert]");

const sameNames = (element: Element, names: string[]) => {
  const now = placesAround(element).map(placeName);
  return now.length === names.length && now.every((name, i) => name === names[i]);
};
const samePath = (element: Element, path: PlaceStep[]) =>
  sameNames(
    element,
    path.map((step) => step.name),
  );

const follows = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

// The first usable control after `place` within the place around it, else the last one before it.
function besidePlace(place: Element): HTMLElement | null {
  const around = controlsIn(enclosingPlace(place) ?? document).filter((c) => usable(c) && !place.contains(c));
  return around.find((c) => follows(place, c)) ?? around.reverse().find((c) => follows(c, place)) ?? null;
}

// Where a control has gone from a place that is still there: what took its
// spot (drawn between the controls that were before and after it), else the
// control that followed it, else the one before it.
function atSpot(origin: FocusOrigin, place: Element, usableNow: HTMLElement[]): HTMLElement | null {
  const at = Math.max(origin.controls.indexOf(origin.element), 0);
  const before = origin.controls.slice(0, at).reverse();
  const after = origin.controls.slice(at + 1);
  const there = (c: HTMLElement) => c !== origin.element && place.contains(c);
  const previous = before.find(there);
  const next = after.find(there);
  const known = new Set(origin.controls);
  const alive = (c: HTMLElement) => there(c) && usable(c);
  return (
    usableNow.find((c) => !known.has(c) && (!previous || follows(previous, c)) && (!next || follows(c, next))) ??
    after.find(alive) ??
    before.find(alive) ??
    null
  );
}

type Verdict = HTMLElement | "wait" | null;

// Where the focus goes now for `origin`; "wait" while the page cannot tell
// yet, null when nothing of it is left. `revealed` keeps the names a table
// was asked to draw, so that each is asked for once.
export function resolveFocus(origin: FocusOrigin, revealed: Set<string>, reveal: boolean): Verdict {
  if (pageBusy()) return "wait";
  if (origin.item && itemUsable(origin.item)) return origin.item;
  const element = origin.element;
  if (element.isConnected && samePath(element, origin.path) && usable(element)) return element;

  let scope: ParentNode = document;
  // Whether every place was found by its own name: one found in the place of
  // a lost one is another, even where it is the same element drawn anew.
  let exact = true;
  for (const step of origin.path) {
    const places = childPlaces(scope);
    let found = places.find((p) => placeName(p) === step.name);
    if (!found && scope instanceof Element && reveal && !revealed.has(step.name)) {
      revealed.add(step.name);
      if (revealerOf(scope)?.(step.name)) return "wait";
    }
    if (!found) {
      const at = step.siblings.indexOf(step.name);
      const present = new Map(places.map((p) => [placeName(p), p]));
      const nearby = [...step.siblings.slice(at + 1), ...step.siblings.slice(0, Math.max(at, 0)).reverse()];
      const name = nearby.find((n) => present.has(n));
      found = name === undefined ? undefined : present.get(name);
      exact = false;
    }
    if (!found) break;
    scope = found;
  }

  if (scope === document) {
    // It had no place (a control beside the pages): what is at its spot now.
    return origin.place === null ? atSpot(origin, document.documentElement, controlsIn(document).filter(usable)) : null;
  }
  const place = scope as Element;
  const controls = controlsIn(place).filter(usable);
  if (exact && place === origin.place) return atSpot(origin, place, controls) ?? controls[0] ?? besidePlace(place);
  return controls.find((c) => labelOf(c) === origin.label) ?? controls[0] ?? besidePlace(place);
}

let current: { end: () => void } | null = null;

// Gives the focus back for `origin`, ending any earlier return that is still
// waiting or watching. Without an origin (the focus was in a dialog that
// has closed as well) it leaves that to the earlier one.
export function returnFocus(origin: FocusOrigin | null) {
  if (!origin) return;
  current?.end();
  let wanted: FocusOrigin = origin;
  let holder: HTMLElement | null = null;
  // The places around the holder when it got the focus.
  let holderPlaces: string[] = [];
  let giving: HTMLElement | null = null;
  const revealed = new Set<string>();

  const step = () => {
    if (holder) {
      const active = document.activeElement;
      if (active && active !== document.body && active !== holder) return end();
      // Cheap: this runs with every change of the page while the holder keeps the focus.
      if (active === holder && holder.isConnected && !holder.matches(":disabled") && sameNames(holder, holderPlaces)) return;
      // The control that got the focus back has gone, or has been disabled or
      // redrawn for something else: its place takes over.
      holder = null;
      revealed.clear();
    }
    const keyboard = lastInputKind() === "keyboard";
    const target = resolveFocus(wanted, revealed, keyboard);
    if (target === "wait") return;
    if (target === null) return end();
    giving = target;
    // A pointer user's view stays where it is.
    target.focus({ preventScroll: !keyboard });
    giving = null;
    if (document.activeElement !== target) return;
    holder = target;
    holderPlaces = placesAround(target).map(placeName);
    // An item of a popup that has stayed open goes back to the popup's control when it goes.
    if (target !== wanted.item) wanted = originOf(target);
  };
  const onFocusIn = (event: FocusEvent) => {
    if (event.target !== giving && event.target !== holder) end();
  };
  const observer = new MutationObserver(step);
  const end = () => {
    observer.disconnect();
    document.removeEventListener("focusin", onFocusIn, true);
    document.removeEventListener("pointerdown", end, true);
    if (current === session) current = null;
  };
  const session = { end };
  current = session;
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("pointerdown", end, true);
  step();
}
