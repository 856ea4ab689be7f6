// Where the keyboard was when a dialog came up, kept so that the focus can go
// back there when the dialog has closed (focus-return.ts, loaded with the
// dialog frame).
//
// A control that starts a dialog's work is often disabled while the work
// runs, and the browser then drops its focus to the page's body: the control
// that had the focus last is remembered here for that case. Where the control
// may be gone when the dialog closes (a removed row, a row redrawn for another
// package), the page marks the places it sits in with `data-focus-place`: a
// name that stays with what the place shows (a row's package id, a column's
// name), unique among the places beside it. The focus then goes back to the
// same place as it is drawn now, or to the one beside it.

export const PLACE_ATTRIBUTE = "data-focus-place";
const PLACE_SELECTOR = `[${PLACE_ATTRIBUTE}]`;
const CONTROL_SELECTOR = 'button, input:not([type="hidden"]), select, textarea, a[href], [tabindex], [contenteditable="true"]';

export interface PlaceStep {
  name: string;
  // The names of the places beside it (itself included), in the page's order.
  siblings: string[];
}

export interface FocusOrigin {
  element: HTMLElement;
  // The item of a menu or list box the focus was in, which `element` opened:
  // it gets the focus back where the popup has stayed open.
  item: HTMLElement | null;
  // What the control says it is: its label, else its text.
  label: string;
  // The places around it, the outermost first.
  path: PlaceStep[];
  // The innermost of them (null: the page itself) and its controls, in order, as they were.
  place: Element | null;
  controls: HTMLElement[];
}

export type InputKind = "keyboard" | "pointer";

// The last control outside a dialog that had the focus, and how the user last
// gave input. Followed while a dialog root is mounted.
let lastFocused: HTMLElement | null = null;
let lastInput: InputKind = "keyboard";

export function lastInputKind(): InputKind {
  return lastInput;
}

const insideDialog = (element: Element) => element.closest('[role="dialog"]') !== null;

export function followFocus(): () => void {
  const onFocusIn = (event: FocusEvent) => {
    const owner = event.target instanceof Element ? popupOwner(event.target) : null;
    if (owner instanceof HTMLElement && owner !== document.body && !insideDialog(owner)) lastFocused = owner;
  };
  const onKey = () => (lastInput = "keyboard");
  const onPointer = () => (lastInput = "pointer");
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("pointerdown", onPointer, true);
  return () => {
    document.removeEventListener("focusin", onFocusIn, true);
    document.removeEventListener("keydown", onKey, true);
    document.removeEventListener("pointerdown", onPointer, true);
    lastFocused = null;
  };
}

// An item of an open menu or list box stands for the control that opened it:
// the popup closes with the choice, the control stays.
export function popupOwner(element: Element): Element {
  for (let current = element, seen = 0; seen < 8; seen++) {
    const menu = current.closest('[role="menu"][aria-labelledby]');
    const listbox = menu ? null : current.closest('[role="listbox"][id]');
    const owner = menu
      ? document.getElementById(menu.getAttribute("aria-labelledby")!)
      : listbox
        ? [...document.querySelectorAll("[aria-controls]")].find((e) => e.getAttribute("aria-controls") === listbox.id)
        : null;
    if (!owner) return current;
    current = owner;
  }
  return element;
}

export function enclosingPlace(element: Element): Element | null {
  return element.parentElement?.closest(PLACE_SELECTOR) ?? null;
}

export function placeName(place: Element): string {
  return place.getAttribute(PLACE_ATTRIBUTE) ?? "";
}

// The places directly inside `scope` (the page itself for the document).
export function childPlaces(scope: ParentNode): Element[] {
  const owner = scope instanceof Element ? scope : null;
  return [...scope.querySelectorAll(PLACE_SELECTOR)].filter((place) => enclosingPlace(place) === owner);
}

// The places around an element, the outermost first, itself included.
export function placesAround(element: Element): Element[] {
  const places: Element[] = [];
  for (let place = element.closest(PLACE_SELECTOR); place; place = enclosingPlace(place)) places.unshift(place);
  return places;
}

// Everything inside `scope` the keyboard can reach, disabled ones included.
export function controlsIn(scope: ParentNode): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(CONTROL_SELECTOR)].filter((e) => e.tabIndex >= 0);
}

export function labelOf(element: Element): string {
  return (element.getAttribute("aria-label") ?? element.textContent ?? "").trim();
}

export function originOf(element: HTMLElement, item: HTMLElement | null = null): FocusOrigin {
  const places = placesAround(element);
  const path = places.map((place) => ({
    name: placeName(place),
    siblings: childPlaces(enclosingPlace(place) ?? document).map(placeName),
  }));
  const place = places.at(-1) ?? null;
  return { element, item, label: labelOf(element), path, place, controls: controlsIn(place ?? document) };
}

// Where the focus is now on the page, or was last when it has dropped to the
// page's body (or is in a dialog that is going).
export function captureFocusOrigin(): FocusOrigin | null {
  const active = document.activeElement;
  const owner = active && active !== document.body ? popupOwner(active) : null;
  const onPage = owner !== null && !insideDialog(owner);
  const element = onPage ? owner : lastFocused;
  const item = onPage && owner !== active && active instanceof HTMLElement ? active : null;
  return element instanceof HTMLElement && element.isConnected ? originOf(element, item) : null;
}

// Places whose rows are drawn only while in view (a long table) can bring a
// named row into view: the focus going back to it waits until it is drawn.
const revealers = new WeakMap<Element, (name: string) => boolean>();

export function setPlaceRevealer(place: Element, reveal: ((name: string) => boolean) | null) {
  if (reveal) revealers.set(place, reveal);
  else revealers.delete(place);
}

export function revealerOf(place: Element): ((name: string) => boolean) | undefined {
  return revealers.get(place);
}
