// The program's choosers in a browser tab: without a window the program asks
// the page to let the user pick files and folders (the wire messages
// "dialog", "dialog-list", "dialog-answer" and "dialog-closed" of
// app/server/protocol.hpp). This file holds what draws nothing: the requests,
// the paths and the filters; components/chooser/ draws the chooser.
//
// Paths are the program's, on Linux: "/" separates, "/" is the root.

import { getTransport } from "@/lib/connection";
import type { DialogMessage } from "@/lib/transport";

export type ChooserKind = "pick_file" | "pick_files" | "pick_folder" | "pick_folders" | "save_file";

export interface ChooserFilter {
  name: string;
  patterns: string[]; // "*.unitypackage"
}

export interface ChooserRequest {
  dialog: number;
  kind: ChooserKind;
  title: string; // empty: the chooser's own title
  folder: string; // where it opens (it may be gone)
  name: string; // a file name to start with; empty for none
  home: string;
  filters: ChooserFilter[];
}

export type EntryKind = "folder" | "file" | "link" | "other";

export interface FolderEntry {
  name: string;
  kind: EntryKind;
}

export interface FolderListing {
  folder: string;
  parent: string | null;
  truncated: boolean;
  unnamed: number; // entries left out: names that are not text
  entries: FolderEntry[];
}

// What the program answers when it refuses a request of a chooser.
export const CHOOSER_ERRORS = [
  "closed",
  "busy",
  "not-absolute",
  "not-found",
  "not-a-folder",
  "not-a-file",
  "not-a-regular-file",
  "not-of-the-file-type",
  "denied",
  "failed",
  "no-choice",
  "one-only",
] as const;
export type ChooserError = (typeof CHOOSER_ERRORS)[number];

export function chooserErrorOf(error: unknown): ChooserError {
  return (CHOOSER_ERRORS as readonly unknown[]).includes(error) ? (error as ChooserError) : "failed";
}

export function requestOf(message: DialogMessage): ChooserRequest {
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const filters = Array.isArray(message.filters) ? (message.filters as ChooserFilter[]) : [];
  return {
    dialog: message.dialog,
    kind: message.kind as ChooserKind,
    title: text(message.title),
    folder: text(message.folder),
    name: text(message.name),
    home: text(message.home),
    filters,
  };
}

export const choosesSeveral = (kind: ChooserKind) => kind === "pick_files" || kind === "pick_folders";
export const choosesFolders = (kind: ChooserKind) => kind === "pick_folder" || kind === "pick_folders";

export async function listFolder(dialog: number, folder: string): Promise<FolderListing> {
  return (await getTransport().dialogRequest({ type: "dialog-list", dialog, folder })) as FolderListing;
}

// The user's choice, or null to cancel; rejects with a ChooserError when the
// program refuses it (the chooser then stays open).
export async function answerChooser(dialog: number, paths: string[] | null): Promise<void> {
  await getTransport().dialogRequest({ type: "dialog-answer", dialog, paths });
}

// "/a/./b//c/../d/" is "/a/b/d"; a path that climbs above the root stays at it.
export function normalPath(path: string): string {
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

// A folder as the path field shows it: ready for a name to be typed after it.
export function folderText(folder: string): string {
  return folder.endsWith("/") ? folder : `${folder}/`;
}

// What a typed path names: "~" is the home folder, a relative path is taken
// from the folder shown.
export function resolveTyped(text: string, folder: string, home: string): string {
  const typed = text.trim();
  if (typed === "~" || typed.startsWith("~/")) return normalPath(home + typed.slice(1));
  if (typed.startsWith("/")) return normalPath(typed);
  return normalPath(joinPath(folder, typed));
}

export function lastName(path: string): string {
  const normal = normalPath(path);
  return normal.slice(normal.lastIndexOf("/") + 1);
}

export function parentPath(path: string): string {
  const normal = normalPath(path);
  const slash = normal.lastIndexOf("/");
  return slash <= 0 ? "/" : normal.slice(0, slash);
}

// Whether a file name fits one of the filter's patterns ("*" any run of
// characters, "?" one), in any letter case.
export function fitsFilter(name: string, filter: ChooserFilter | undefined): boolean {
  if (!filter || filter.patterns.length === 0) return true;
  return filter.patterns.some((pattern) => {
    const source = [...pattern].map((c) => (c === "*" ? ".*" : c === "?" ? "." : c.replace(/[.+^${}()|[\]\\]/g, "\\$&"))).join("");
    // "s": a name may hold a line break, which "*" runs over as over any other character.
    return new RegExp(`^${source}$`, "ius").test(name);
  });
}

export const isHidden = (name: string) => name.startsWith(".");

// A name or path as the chooser shows it. A Linux name may hold any character
// but "/": line breaks and other control characters, and the marks that turn
// text right to left, are shown as their code ("<U+000A>"), so that a text
// field does not silently drop a line break and no name passes itself off as
// another ("\u202Etxt.exe" is not "exe.txt"). Codes rather than the control
// pictures, which the common fonts lack. What the user chooses is always the
// name itself, never what is shown.
export function visibleName(name: string): string {
  return name.replace(
    // The control characters are what this looks for.
    // eslint-disable-next-line no-control-regex
    /[\u0000-\u001f\u007f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu,
    (c) => `<U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}>`,
  );
}

// Folders first, then the rest, each by name as people read numbers.
export function sortedEntries(entries: FolderEntry[]): FolderEntry[] {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const rank = (entry: FolderEntry) => (entry.kind === "folder" ? 0 : 1);
  return [...entries].sort((a, b) => rank(a) - rank(b) || collator.compare(a.name, b.name));
}
