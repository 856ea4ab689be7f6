// The chooser of a program without a window, in the page: its path field
// takes typing as soon as it shows, before the first listing has come, and
// its keys and button do what a desktop chooser's do.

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
    entries: ["Alpha", "Beta", "Beta ", " Beta", "Beta\nTwo", "BetaTwo", "\u202Etxt.exe"].map((name) => ({
      name,
      kind: "folder" as const,
    })),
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
});

const openChooser = (asked: ChooserRequest) => act(() => void openDialog().askClosing(ChooserDialog, { request: asked }));

describe("a path typed before the chooser's first listing", () => {
  beforeEach(() => openChooser(request));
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
  beforeEach(() => openChooser(request));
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

// The chooser with its first listing in, and its path field.
async function ready(asked: ChooserRequest) {
  openChooser(asked);
  await act(async () => releaseFirstListing());
  const path = await screen.findByRole<HTMLInputElement>("textbox", { name: "Path" });
  await screen.findByRole("option", { name: "Work" });
  return path;
}

const status = () => screen.getByRole("status").textContent;

describe("Enter and Choose, as in a desktop chooser", () => {
  it("a first Enter, before anything is typed or picked, chooses nothing and says what to do", async () => {
    const path = await ready(request);
    fireEvent.keyDown(path, { key: "Enter" });
    await waitFor(() => expect(status()).toBe("Type a path and press Enter, or choose from the list."));
    expect(server.messages("dialog-answer")).toEqual([]);
    // The button is pressed on purpose: it chooses the folder shown.
    fireEvent.click(screen.getByRole("button", { name: "Choose" }));
    await waitFor(() => expect(server.messages("dialog-answer")).toEqual([expect.objectContaining({ paths: ["/home/u"] })]));
  });

  it.each([
    // A typed folder that is not the one shown: Enter goes into it, a second Enter chooses it.
    { typed: "/home/u/Work", enters: 1, shows: "Alpha", answered: null },
    { typed: "/home/u/Work", enters: 2, shows: "Alpha", answered: "/home/u/Work" },
    // The folder shown, typed: Enter chooses it in a folder chooser.
    { typed: "/home/u", enters: 1, shows: "Work", answered: "/home/u" },
  ])("typed $typed, Enter $enters times: answered $answered", async ({ typed, enters, shows, answered }) => {
    const path = await ready(request);
    fireEvent.change(path, { target: { value: typed } });
    for (let i = 0; i < enters; i++) {
      fireEvent.keyDown(path, { key: "Enter" });
      await waitFor(() => expect(screen.getByRole("listbox").getAttribute("aria-busy")).toBeNull());
    }
    await screen.findByRole("option", { name: shows });
    if (answered) await waitFor(() => expect(server.messages("dialog-answer")).toEqual([expect.objectContaining({ paths: [answered] })]));
    else expect(server.messages("dialog-answer")).toEqual([]);
  });

  it("a path that does not exist says so and shows no other folder's entries", async () => {
    const path = await ready(request);
    fireEvent.change(path, { target: { value: "/home/u/Gone" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await waitFor(() => expect(status()).toBe("There is no file or folder at this path."));
    expect(screen.queryAllByRole("option")).toEqual([]);
    expect(server.messages("dialog-answer")).toEqual([]);
    fireEvent.change(path, { target: { value: "/home/u/Work" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await screen.findByRole("option", { name: "Alpha" });
  });

  it("typing a path clears what was ticked, so Choose takes the typed path", async () => {
    const path = await ready({ ...request, kind: "pick_folders" });
    fireEvent.change(path, { target: { value: "/home/u/Work" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await screen.findByRole("option", { name: "Alpha" });
    fireEvent.click(screen.getByRole("option", { name: "Alpha" }));
    fireEvent.click(screen.getByRole("option", { name: "BetaTwo" }));
    await screen.findByText("2 selected");
    fireEvent.change(path, { target: { value: "/home/u" } });
    expect(screen.queryByText("2 selected")).toBeNull();
    expect(screen.queryAllByRole("option", { selected: true })).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Choose" }));
    await waitFor(() => expect(server.messages("dialog-answer")).toEqual([expect.objectContaining({ paths: ["/home/u"] })]));
  });
});

describe("keys while the chooser works", () => {
  it("an Enter pressed while a folder is listed acts, once it is listed, on the path typed meanwhile", async () => {
    let releaseWork!: () => void;
    const workHeld = new Promise<void>((resolve) => (releaseWork = resolve));
    server.on("dialog-list", async ({ folder }) => {
      if (folder === "/home/u/Work") await workHeld;
      return listings[folder as string] ?? new CommandFailure("not-found");
    });
    const path = await ready(request);
    fireEvent.change(path, { target: { value: "/home/u/Work" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await waitFor(() => expect(screen.getByRole("listbox").getAttribute("aria-busy")).toBe("true"));
    fireEvent.change(path, { target: { value: "/home/u" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await act(async () => releaseWork());
    // Into the folder typed last, as an Enter on a typed folder does; a second Enter chooses it.
    await waitFor(() => expect(screen.getByRole("listbox").getAttribute("aria-busy")).toBeNull());
    await screen.findByRole("option", { name: "Work" });
    expect(path.value).toBe("/home/u/");
    fireEvent.keyDown(path, { key: "Enter" });
    await waitFor(() => expect(server.messages("dialog-answer")).toEqual([expect.objectContaining({ paths: ["/home/u"] })]));
  });
});

describe("typing in the list", () => {
  it.each([
    { keys: "b", active: "Beta" },
    { keys: "bETAt", active: "BetaTwo" },
    { keys: "a", active: "Alpha" },
    // A letter no name goes on with starts anew.
    { keys: "ab", active: "Beta" },
    // No name starts with it: the first entry (" Beta" sorts first) stays.
    { keys: "z", active: " Beta" },
  ])("$keys moves to $active", async ({ keys, active }) => {
    const path = await ready(request);
    fireEvent.change(path, { target: { value: "/home/u/Work" } });
    fireEvent.keyDown(path, { key: "Enter" });
    await screen.findByRole("option", { name: "Alpha" });
    const list = screen.getByRole("listbox");
    for (const key of keys) fireEvent.keyDown(list, { key, timeStamp: 0 });
    const id = list.getAttribute("aria-activedescendant");
    expect(id && document.getElementById(id)?.textContent).toBe(active);
  });
});
