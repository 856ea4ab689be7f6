// The chooser of a program without a window, in the page: its path field
// takes typing as soon as it shows, before the first listing has come.

import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { ChooserDialog } from "@/components/chooser/ChooserDialog";
import type { ChooserRequest, FolderListing } from "@/lib/chooser";
import { loadDialogFrame, openDialog } from "@/lib/dialog";
import { CommandFailure, FakeServer } from "./fake-server";
import { renderRoot } from "./render";

const listings: Record<string, FolderListing> = {
  "/home/u": { folder: "/home/u", parent: "/home", truncated: false, unnamed: 0, entries: [{ name: "Work", kind: "folder" }] },
  "/home/u/Work": {
    folder: "/home/u/Work",
    parent: "/home/u",
    truncated: false,
    unnamed: 0,
    // Names that differ from another only where a text field or a page would lose it.
    entries: ["Alpha", "Beta", "Beta ", " Beta", "Beta\nTwo", "BetaTwo", "\u202Etxt.exe"].map((name) => ({ name, kind: "folder" as const })),
  },
};

const request: ChooserRequest = { dialog: 7, kind: "pick_folder", title: "", folder: "/home/u", name: "", home: "/home/u", filters: [] };

let server: FakeServer;
// Lets the chooser's first listing, held until then, arrive.
let releaseFirstListing: () => void;

beforeEach(async () => {
  server = new FakeServer();
  server.connect();
  const first = new Promise<void>((resolve) => (releaseFirstListing = resolve));
  let held = true;
  server.on("dialog-list", async ({ folder }) => {
    if (held) {
      held = false;
      await first;
    }
    return listings[folder as string] ?? new CommandFailure("not-found");
  });
  renderRoot();
  await act(() => loadDialogFrame());
  act(() => void openDialog().askClosing(ChooserDialog, { request }));
});

describe("a path typed before the chooser's first listing", () => {
  it.each([
    // Enter moves into the typed folder once the chooser can.
    { typed: "/home/u/Work", enter: true, field: "/home/u/Work/", entry: "Alpha" },
    // Without Enter the typed path stays in the field over the start folder.
    { typed: "/home/u/Work", enter: false, field: "/home/u/Work", entry: "Work" },
    // An Enter on the empty field chooses nothing the user has not seen.
    { typed: "", enter: true, field: "/home/u/", entry: "Work" },
  ])("typed '$typed', with Enter $enter: the field holds $field over $entry", async ({ typed, enter, field, entry }) => {
    const path = await screen.findByRole<HTMLInputElement>("textbox", { name: "Path" });
    if (typed) fireEvent.change(path, { target: { value: typed } });
    if (enter) fireEvent.keyDown(path, { key: "Enter" });
    await act(async () => releaseFirstListing());
    await screen.findByRole("option", { name: entry });
    await waitFor(() => expect(screen.getByRole("listbox").getAttribute("aria-busy")).toBeNull());
    expect(path.value).toBe(field);
    expect(server.messages("dialog-answer")).toEqual([]);
  });
});

describe("a clicked name that a text would not keep", () => {
  it.each([
    { name: "Beta ", shown: "/home/u/Work/Beta " },
    { name: " Beta", shown: "/home/u/Work/ Beta" },
    { name: "Beta\nTwo", shown: "/home/u/Work/Beta<U+000A>Two" },
    { name: "\u202Etxt.exe", shown: "/home/u/Work/<U+202E>txt.exe" },
  ])("$name is chosen as itself, shown as $shown", async ({ name, shown }) => {
    await act(async () => releaseFirstListing());
    const path = await screen.findByRole<HTMLInputElement>("textbox", { name: "Path" });
    fireEvent.change(path, { target: { value: "/home/u/Work" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await screen.findByRole("option", { name: "Alpha" });
    const row = screen.getAllByRole("option").find((option) => option.textContent === shown.slice("/home/u/Work/".length));
    expect(row).toBeDefined();
    fireEvent.click(row!);
    expect(path.value).toBe(shown);
    fireEvent.click(screen.getByRole("button", { name: "Choose" }));
    await waitFor(() => expect(server.messages("dialog-answer")).toHaveLength(1));
    expect(server.messages("dialog-answer")[0].paths).toEqual([`/home/u/Work/${name}`]);
  });
});
