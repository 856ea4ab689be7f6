import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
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
  const entry = { time: "2026-01-02T03:04:05.000006+09:00", level: "Error", target: "QUELB::commands", message: "disk full" } as const;
  // A tab's session storage, as a reload finds it and another tab does not.
  function tabStorage(): Storage {
    const items = new Map<string, string>();
    return {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    } as Storage;
  }
  // The session whose secret keys the stored digests.
  beforeEach(() => sessionStorage.setItem("quelb-session", "5e".repeat(32)));
  afterEach(() => sessionStorage.clear());
  // Claims the entry's toast and draws it; false when the tab has it already.
  const show = async (record: LogToastRecord, shown: Parameters<LogToastRecord["claim"]>[0]) => {
    const drawn = await record.claim(shown);
    drawn?.();
    return drawn !== null;
  };

  const long = (end: string) => ({ ...entry, message: `${"x".repeat(500)}${end}` });
  it.each([
    ["the same entry again", entry, entry, false],
    ["an entry logged at another time", entry, { ...entry, time: "2026-01-02T03:04:05.000007+09:00" }, true],
    ["an entry at another level", entry, { ...entry, level: "Warn" }, true],
    ["an entry of another target", entry, { ...entry, target: "QUELB::logging" }, true],
    ["an entry with another message", entry, { ...entry, message: "disk full again" }, true],
    ["the same long entry again", long("a"), long("a"), false],
  ] as const)("after one entry, shows %s: %s", async (_case, first, next, shown) => {
    const record = new LogToastRecord(tabStorage());
    expect(await show(record, first)).toBe(true);
    expect(await show(record, next)).toBe(shown);
  });

  it.each([
    ["a reload of the tab after the toast was drawn", true, "same tab", false],
    ["a reload of the tab before the toast was drawn", false, "same tab", true],
    ["another tab", true, "other tab", true],
  ] as const)("shows an entry again in %s: %s", async (_case, drawnBefore, tab, shown) => {
    const storage = tabStorage();
    const first = new LogToastRecord(storage);
    const claims = [first.claim(entry), first.claim(entry)];
    // Claimed, the entry is not shown twice by one document, drawn or not.
    expect(await claims[1]).toBeNull();
    const drawn = await claims[0];
    if (drawnBefore) drawn!();
    const reloaded = new LogToastRecord(tab === "same tab" ? storage : tabStorage());
    expect(await show(reloaded, entry)).toBe(shown);
  });

  it("keeps a bounded record, more than the program's recent entries", async () => {
    const storage = tabStorage();
    const record = new LogToastRecord(storage);
    const at = (i: number) => ({ ...entry, time: `2026-01-02T03:04:05.${String(i).padStart(6, "0")}+09:00` });
    for (let i = 0; i < SHOWN_LOG_TOASTS_KEPT + 10; i++) await show(record, at(i));
    expect(JSON.parse(storage.getItem(SHOWN_LOG_TOASTS_KEY)!)).toHaveLength(SHOWN_LOG_TOASTS_KEPT);
    const reloaded = new LogToastRecord(storage);
    expect(await show(reloaded, at(SHOWN_LOG_TOASTS_KEPT + 9))).toBe(false);
    expect(await show(reloaded, at(256))).toBe(false);
    expect(await show(reloaded, at(0))).toBe(true);
  });

  // A tab restored after its program has gone shows its storage to whoever
  // holds the port: the record tells nothing of what the toasts said.
  it("keeps no text of an entry in the tab's storage", async () => {
    const storage = tabStorage();
    await show(new LogToastRecord(storage), { ...entry, message: "Could not open file:///home/someone/Secret Project/x" });
    const stored = storage.getItem(SHOWN_LOG_TOASTS_KEY)!;
    expect(JSON.parse(stored)).toEqual([expect.stringMatching(/^[0-9a-f]{32}$/)]);
    for (const part of ["Secret", "file:", "QUELB::commands", "2026-01-02"]) expect(stored).not.toContain(part);
  });
});
