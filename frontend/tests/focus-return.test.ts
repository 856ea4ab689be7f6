// Where the focus goes back to after a dialog, as the page has changed
// meanwhile: the rules of focus-return.ts on a small page of places.
import { afterEach, describe, expect, it } from "vitest";
import { originOf, popupOwner, setPlaceRevealer } from "@/lib/focus-origin";
import { resolveFocus } from "@/lib/focus-return";

// A page with a button before and after a table of three rows, each with an
// actions cell of two buttons.
function row(name: string, first = "Remove") {
  return `<tr data-focus-place="${name}"><td data-focus-place="actions"><button aria-label="${first}"></button><button aria-label="More"></button></td></tr>`;
}
const PAGE = `<div data-focus-place="/page"><button>Back</button>
  <table><tbody data-focus-place="rows">${row("a")}${row("b")}${row("c")}</tbody></table>
  <div data-focus-place="bar"><button>Bulk</button></div><button>After</button></div>`;

const $ = (selector: string) => document.querySelector<HTMLElement>(selector)!;
const control = (rowName: string, label: string) => $(`[data-focus-place="${rowName}"] [aria-label="${label}"]`);

// Where a verdict points: the row and label of a control, or the verdict itself.
function where(verdict: ReturnType<typeof resolveFocus>) {
  if (verdict === null || verdict === "wait") return verdict;
  const rowName = verdict.closest("tr")?.getAttribute("data-focus-place") ?? null;
  return `${rowName ?? "page"}: ${verdict.getAttribute("aria-label") ?? verdict.textContent}`;
}

afterEach(() => document.body.replaceChildren());

describe("the focus given back after a dialog", () => {
  const cases: { what: string; from: () => HTMLElement; change: () => void; lands: string | null }[] = [
    { what: "the control itself", from: () => control("b", "More"), change: () => {}, lands: "b: More" },
    {
      what: "waits while the page is busy",
      from: () => control("b", "Remove"),
      change: () => $("tbody").setAttribute("aria-busy", "true"),
      lands: "wait",
    },
    {
      what: "what took the control's spot in its cell",
      from: () => control("b", "Remove"),
      change: () => {
        const removed = control("b", "Remove");
        removed.insertAdjacentHTML("afterend", '<button aria-label="Add"></button>');
        removed.remove();
      },
      lands: "b: Add",
    },
    {
      what: "the next control of the cell, for a control disabled for good",
      from: () => control("b", "Remove"),
      change: () => control("b", "Remove").setAttribute("disabled", ""),
      lands: "b: More",
    },
    {
      what: "the next control after an emptied place",
      from: () => $('[data-focus-place="bar"] button'),
      change: () => $('[data-focus-place="bar"] button').remove(),
      lands: "page: After",
    },
    {
      what: "the row drawn anew elsewhere, and the control with the same label in it",
      from: () => control("b", "More"),
      change: () => {
        const old = $('[data-focus-place="b"]');
        $("tbody").insertAdjacentHTML("afterbegin", row("b", "Add"));
        old.remove();
      },
      lands: "b: More",
    },
    {
      what: "a row that took the place of another: not the lost row's, found by name",
      from: () => control("b", "Remove"),
      change: () => $('[data-focus-place="b"]').setAttribute("data-focus-place", "x"),
      lands: "c: Remove",
    },
    {
      what: "the row after a removed one",
      from: () => control("b", "Remove"),
      change: () => $('[data-focus-place="b"]').remove(),
      lands: "c: Remove",
    },
    {
      what: "the row before a removed last one",
      from: () => control("c", "More"),
      change: () => $('[data-focus-place="c"]').remove(),
      lands: "b: More",
    },
    {
      what: "nothing once the page has gone",
      from: () => control("b", "Remove"),
      change: () => $('[data-focus-place="/page"]').setAttribute("data-focus-place", "/other"),
      lands: null,
    },
  ];
  it.each(cases)("$what", ({ from, change, lands }) => {
    document.body.insertAdjacentHTML("beforeend", PAGE);
    const origin = originOf(from());
    change();
    expect(where(resolveFocus(origin, new Set(), false))).toBe(lands);
  });

  it("goes back to an item of a menu that stays open, else to the menu's button", () => {
    document.body.insertAdjacentHTML(
      "beforeend",
      `${PAGE}<div role="menu" aria-labelledby="trigger"><div role="menuitemcheckbox" tabindex="-1">Show</div></div>`,
    );
    const trigger = control("a", "More");
    trigger.id = "trigger";
    const item = $('[role="menuitemcheckbox"]');
    expect(popupOwner(item)).toBe(trigger);
    const origin = originOf(trigger, item);
    expect(resolveFocus(origin, new Set(), false)).toBe(item);
    $('[role="menu"]').remove();
    expect(resolveFocus(origin, new Set(), false)).toBe(trigger);
  });

  it("asks a table that draws only the rows in view to draw the lost row, once", () => {
    document.body.insertAdjacentHTML("beforeend", PAGE);
    const origin = originOf(control("b", "Remove"));
    $('[data-focus-place="b"]').remove();
    const asked: string[] = [];
    setPlaceRevealer($("tbody"), (name) => (asked.push(name), true));
    const revealed = new Set<string>();
    expect(resolveFocus(origin, revealed, true)).toBe("wait");
    // Not drawn after all: the row after it.
    expect(where(resolveFocus(origin, revealed, true))).toBe("c: Remove");
    expect(asked).toEqual(["b"]);
  });
});
