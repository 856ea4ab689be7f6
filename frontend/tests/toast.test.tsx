import { beforeAll, describe, expect, it } from "vitest";
import { act, render, waitFor } from "@testing-library/react";
import { toast } from "react-toastify/unstyled";
import { AppToastContainer, MAX_VISIBLE_TOASTS, toastError, toastThrownError } from "@/lib/toast";
import { LogToastRecord, SHOWN_LOG_TOASTS_KEPT, SHOWN_LOG_TOASTS_KEY } from "@/lib/log-toast";
import { FakeServer } from "./fake-server";

beforeAll(() => new FakeServer().connect());

function renderToasts() {
  render(<AppToastContainer />);
}

const shown = () => [...document.querySelectorAll(".Toastify__toast")].map((t) => t.textContent);

describe("toastThrownError", () => {
  it.each([
    ["a text", "disk full", ["disk full"]],
    ["null", null, []],
    ["a lost connection, which the overlay shows", "connection lost", []],
    ["an Unrecoverable error, already toasted from the log", { type: "Unrecoverable", message: "boom" }, []],
    [
      "a Localizable error, translated with its values",
      { type: "Localizable", id: "general:error:failed to create dir", args: { err: "<b>denied</b>" } },
      ["Failed to create directory (missing permission?): <b>denied</b>"],
    ],
    [
      "an unhandled Handleable error, by its message",
      { type: "Handleable", message: "missing", body: { type: "MissingDependencies", dependencies: [] } },
      ["missing"],
    ],
    ["an Error", new Error("plain error"), ["plain error"]],
    ["a number, as JSON", 42, ["42"]],
  ])("shows %s", async (_name, error, expected) => {
    renderToasts();
    act(() => toastThrownError(error));
    await waitFor(() => expect(shown()).toEqual(expected));
    act(() => toast.dismiss());
  });
});

describe("toast text", () => {
  const html = () => [...document.querySelectorAll(".Toastify__toast .brumo-toast-text")].at(-1)?.innerHTML;

  it.each([
    ["a text", () => toastError("no http://127.0.0.1:80/a//b.json here"), "no http://<wbr>127.0.0.1:80/<wbr>a//<wbr>b.json here"],
    [
      "a translation's values",
      () => toastThrownError({ type: "Localizable", id: "general:error:failed to create dir", args: { err: "/home/u" } }),
      "Failed to create directory (missing permission?): /<wbr>home/<wbr>u",
    ],
    ["a text without a slash, as it is", () => toastError("newspaper@1.0.4 is missing"), "newspaper@1.0.4 is missing"],
  ])("may wrap after the slashes of %s, after a run of them as a whole", async (_what, show, expected) => {
    renderToasts();
    act(show);
    await waitFor(() => expect(html()).toBe(expected));
    act(() => toast.dismiss());
  });
});

describe("toast container", () => {
  it("shows a few toasts at once and queues the rest", async () => {
    renderToasts();
    act(() => {
      for (let i = 0; i < 20; i++) toastError(`error ${i}`);
    });
    await waitFor(() => expect(shown()).toHaveLength(MAX_VISIBLE_TOASTS));
    expect(shown()[0]).toBe("error 0");
    act(() => toast.dismiss());
  });
});

describe("log toasts in a tab", () => {
  // A tab's session storage, as a reload finds it and another tab does not.
  function tabStorage(): Storage {
    const items = new Map<string, string>();
    return {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    } as Storage;
  }
  // An entry as the program sends it, with the id the program gave it.
  const entry = (id: string) => ({ id });
  // Claims the entry's toast and draws it; false when the tab has it already.
  const show = (record: LogToastRecord, shown: { id: string }) => {
    const drawn = record.claim(shown);
    drawn?.();
    return drawn !== null;
  };

  it.each([
    ["the same entry again", "run-1", "run-1", false],
    ["another entry", "run-1", "run-2", true],
  ] as const)("after one entry, shows %s: %s", (_case, first, next, shown) => {
    const record = new LogToastRecord(tabStorage());
    expect(show(record, entry(first))).toBe(true);
    expect(show(record, entry(next))).toBe(shown);
  });

  it.each([
    ["a reload of the tab after the toast was drawn", true, "same tab", false],
    ["a reload of the tab before the toast was drawn", false, "same tab", true],
    ["another tab", true, "other tab", true],
  ] as const)("shows an entry again in %s: %s", (_case, drawnBefore, tab, shown) => {
    const storage = tabStorage();
    const first = new LogToastRecord(storage);
    const drawn = first.claim(entry("run-1"));
    // Claimed, the entry is not shown twice by one document, drawn or not.
    expect(first.claim(entry("run-1"))).toBeNull();
    if (drawnBefore) drawn!();
    const reloaded = new LogToastRecord(tab === "same tab" ? storage : tabStorage());
    expect(show(reloaded, entry("run-1"))).toBe(shown);
  });

  it("keeps a bounded record, more than the program's recent entries", () => {
    const storage = tabStorage();
    const record = new LogToastRecord(storage);
    const at = (i: number) => entry(`run-${i}`);
    for (let i = 0; i < SHOWN_LOG_TOASTS_KEPT + 10; i++) show(record, at(i));
    expect(JSON.parse(storage.getItem(SHOWN_LOG_TOASTS_KEY)!)).toHaveLength(SHOWN_LOG_TOASTS_KEPT);
    const reloaded = new LogToastRecord(storage);
    expect(show(reloaded, at(SHOWN_LOG_TOASTS_KEPT + 9))).toBe(false);
    expect(show(reloaded, at(256))).toBe(false);
    expect(show(reloaded, at(0))).toBe(true);
  });

  // A tab restored after its program has gone shows its storage, its secret
  // included, to whoever holds the port: the record holds the ids the
  // program gave the entries, which tell nothing of what the toasts said.
  it("keeps the ids of the entries it showed in the tab's storage, and nothing else", () => {
    const storage = tabStorage();
    const record = new LogToastRecord(storage);
    show(record, entry("5e0a-7"));
    show(record, entry("5e0a-9"));
    expect(JSON.parse(storage.getItem(SHOWN_LOG_TOASTS_KEY)!)).toEqual(["5e0a-7", "5e0a-9"]);
  });
});
