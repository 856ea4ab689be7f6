// The program's file and folder chooser in a browser tab: what a native
// dialog does in the window. It lists the folders and files of a folder, has
// a path field to type or paste a path into, and answers the program with the
// user's choice or a cancel; the program checks the choice and may refuse it,
// and the chooser then stays open and says why.
//
// Keys, as in a desktop chooser: Enter in the path field goes into the folder
// typed there, unless it is the folder shown and the chooser picks folders,
// which chooses it; a typed file is chosen. Enter before anything was typed or
// picked chooses nothing: the start folder is not a choice the user made. In
// the list the arrows move, letters move to the first entry whose name starts
// with them, Space selects, Enter opens a folder or chooses a file, Backspace
// goes up; Escape cancels anywhere.

import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { ArrowUp, Check, File, FileQuestion, Folder, House, Link2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/cn";
import { DialogFooter, DialogTitle, type DialogContext } from "@/lib/dialog";
import { tc, useText } from "@/lib/i18n";
import {
  answerChooser,
  chooserErrorOf,
  choosesFolders,
  choosesSeveral,
  fitsFilter,
  folderText,
  isHidden,
  joinPath,
  lastName,
  listFolder,
  parentPath,
  resolveTyped,
  sortedEntries,
  visibleName,
  type ChooserError,
  type ChooserRequest,
  type FolderEntry,
  type FolderListing,
} from "@/lib/chooser";

// A line under the list: a hint, or why the last step did not work.
type Note =
  { kind: "error"; error: ChooserError } | { kind: "choose a file" | "type a name" | "type a path" } | { kind: "replace"; path: string };

const ICONS = { folder: Folder, file: File, link: Link2, other: FileQuestion } as const;

// Letters typed into the list within this long of each other make one prefix.
const TYPE_AHEAD_MS = 1000;

export function ChooserDialog({ request, dialog }: { request: ChooserRequest; dialog: DialogContext<void> }) {
  const { kind } = request;
  const several = choosesSeveral(kind);
  const forFolders = choosesFolders(kind);
  const saving = kind === "save_file";

  const [listing, setListing] = useState<FolderListing | null>(null);
  const [text, setText] = useState("");
  // A path the chooser itself put into the field (a click, a folder opened),
  // with the text the field shows for it: while the field holds that text,
  // the path is taken as it is, never re-read from the text. A name may end
  // in a space or hold a line break, which the text would lose.
  const [placed, setPlaced] = useState<{ text: string; path: string } | null>(null);
  // The name a save keeps while the user walks the folders.
  const [fileName, setFileName] = useState(request.name);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [active, setActive] = useState(0);
  const [showHidden, setShowHidden] = useState(false);
  const [filterIndex, setFilterIndex] = useState(0);
  const [note, setNote] = useState<Note | null>(null);
  const [busy, setBusy] = useState(false);
  // Until the user types, picks or moves, the field shows where the chooser
  // started: not a choice of theirs.
  const [fresh, setFresh] = useState(true);
  // A path typed or opened that could not be listed: the listing of the
  // folder before it no longer shows, so that it is not taken for this one.
  const [unlisted, setUnlisted] = useState<ChooserError | null>(null);
  const typeAhead = useRef({ text: "", at: -Infinity });
  const listRef = useRef<HTMLDivElement>(null);
  const idPrefix = useId();
  // The path field takes typing from the moment the chooser shows, before
  // its first listing has come, and while it lists a folder or checks a
  // choice: what the user typed then stays in the field, and an Enter
  // pressed then is acted on once the chooser is done, on what the field holds.
  const typedBeforeListing = useRef(false);
  const typedWhileBusy = useRef(false);
  const pendingEnter = useRef(false);

  const filter = request.filters[filterIndex];
  const entries = useMemo(() => {
    if (!listing || unlisted) return [];
    return sortedEntries(listing.entries).filter((entry) => showHidden || !isHidden(entry.name));
  }, [listing, showHidden, unlisted]);
  // What may be chosen: folders in a folder chooser, files that fit the filter
  // in the others; folders and links can always be opened.
  const shown = useMemo(
    () => entries.filter((entry) => entry.kind === "folder" || entry.kind === "link" || forFolders || fitsFilter(entry.name, filter)),
    [entries, forFolders, filter],
  );
  const choosable = (entry: FolderEntry) => (forFolders ? entry.kind !== "file" && entry.kind !== "other" : entry.kind !== "folder");

  const place = (path: string, shown = path) => {
    const visible = visibleName(shown);
    setText(visible);
    setPlaced({ text: visible, path });
  };

  // What the field names: the placed path while it shows it, else the typed text.
  const fieldPath = (folder: string) => (placed && placed.text === text ? placed.path : resolveTyped(text, folder, request.home));

  // Shows `listed`; in a save the kept name follows into the new folder. The
  // path field follows too, unless it holds what the user typed.
  const show = (listed: FolderListing, name = fileName, select?: string, keepText = false) => {
    setListing(listed);
    setUnlisted(null);
    setSelected(select ? new Set([select]) : new Set());
    setActive(0);
    if (!keepText) {
      if (select) place(joinPath(listed.folder, select));
      else if (saving) place(joinPath(listed.folder, name));
      else place(listed.folder, folderText(listed.folder));
    }
    setNote(null);
  };

  const fail = (error: unknown) => {
    const code = chooserErrorOf(error);
    if (code === "closed") dialog.close();
    else setNote({ kind: "error", error: code });
  };

  // A folder that could not be listed: why, in place of the old listing.
  const failListing = (error: unknown) => {
    const code = chooserErrorOf(error);
    if (code !== "closed") {
      setUnlisted(code);
      setSelected(new Set());
      setActive(0);
    }
    fail(error);
  };

  // One step at a time: the program serves a chooser's requests in turn.
  const step = async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    try {
      return await work();
    } finally {
      setBusy(false);
    }
  };

  const open = (folder: string) =>
    step(async () => {
      setFresh(false);
      try {
        show(await listFolder(request.dialog, folder));
        return true;
      } catch (error) {
        failListing(error);
        return false;
      }
    });

  // The start folder may be gone (a stored path): the nearest folder above it
  // that lists, else the home folder.
  useEffect(() => {
    let cancelled = false;
    void step(async () => {
      for (let folder = request.folder || request.home || "/"; ; folder = parentPath(folder)) {
        try {
          const listed = await listFolder(request.dialog, folder);
          if (cancelled) return;
          const named = !saving && request.name !== "" && listed.entries.some((e) => e.name === request.name);
          show(listed, request.name, named ? request.name : undefined, typedBeforeListing.current);
          return;
        } catch (error) {
          if (cancelled) return;
          const code = chooserErrorOf(error);
          if (code === "closed") return dialog.close();
          if (folder === "/") {
            if (request.home && request.home !== "/" && request.folder !== request.home) {
              try {
                show(await listFolder(request.dialog, request.home), undefined, undefined, typedBeforeListing.current);
                return;
              } catch {
                // fall through to the error
              }
            }
            setNote({ kind: "error", error: code });
            return;
          }
        }
      }
    });
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = (paths: string[]) =>
    step(async () => {
      try {
        await answerChooser(request.dialog, paths);
        dialog.close();
      } catch (error) {
        fail(error);
      }
    });

  const cancel = () => {
    dialog.close();
    answerChooser(request.dialog, null).catch(() => {});
  };

  // Enter in the path field moves into the folder the field names, or
  // chooses what it names; the main button chooses a folder the field names
  // in a folder chooser, and otherwise does as Enter.
  const submit = async (button: boolean) => {
    // An Enter on a field still empty would choose a start folder the user
    // has not seen yet: only what was typed is acted on later.
    if (!listing && !button && typedBeforeListing.current) pendingEnter.current = true;
    if (listing && busy && !button) pendingEnter.current = true;
    if (busy || !listing) return;
    typedWhileBusy.current = false;
    // Nothing typed or picked yet: Enter has no choice of the user's to act
    // on (the button, pressed on purpose, chooses the folder shown).
    if (!button && fresh) return setNote({ kind: "type a path" });
    const path = fieldPath(listing.folder);
    if (several && selected.size > 0 && path === listing.folder) {
      return choose([...selected].map((name) => joinPath(listing.folder, name)));
    }
    if (note?.kind === "replace" && note.path === path) return choose([path]);
    // A folder that could not be listed is shown no more: Enter lists it again.
    if ((path === listing.folder && !unlisted) || (button && forFolders)) {
      if (forFolders) return choose([path]);
      return setNote({ kind: saving ? "type a name" : "choose a file" });
    }
    await step(async () => {
      try {
        show(await listFolder(request.dialog, path), undefined, undefined, typedWhileBusy.current);
      } catch (error) {
        const code = chooserErrorOf(error);
        if (code === "not-a-folder" && saving) {
          setFileName(lastName(path));
          setNote({ kind: "replace", path });
        } else if ((code === "not-a-folder" && !forFolders) || (code === "not-found" && saving)) {
          await choose([path]);
        } else {
          failListing(error);
        }
      }
    });
  };

  useEffect(() => {
    if (!listing || busy || !pendingEnter.current) return;
    pendingEnter.current = false;
    void submit(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listing, busy]);

  // A click: in a chooser of several, a row is ticked or unticked; otherwise
  // it becomes the choice in the path field.
  const pick = (entry: FolderEntry, index: number) => {
    setActive(index);
    if (!listing || !choosable(entry)) return;
    setFresh(false);
    const path = joinPath(listing.folder, entry.name);
    if (several) {
      const next = new Set(selected);
      if (next.has(entry.name)) next.delete(entry.name);
      else next.add(entry.name);
      setSelected(next);
      return;
    }
    setSelected(new Set([entry.name]));
    place(path);
    if (saving) setFileName(entry.name);
    setNote(null);
  };

  // A double click or Enter on a row: a folder opens, a file is chosen.
  const activate = async (entry: FolderEntry) => {
    if (!listing || busy) return;
    setFresh(false);
    const path = joinPath(listing.folder, entry.name);
    if (entry.kind === "folder") return void open(path);
    if (entry.kind === "link") {
      // A link is opened on purpose; it may lead to a file.
      const opened = await step(async () => {
        try {
          show(await listFolder(request.dialog, path));
          return true;
        } catch (error) {
          if (chooserErrorOf(error) !== "not-a-folder" || forFolders) failListing(error);
          return false;
        }
      });
      if (opened || forFolders) return;
    }
    if (forFolders) return;
    if (saving) {
      place(path);
      setFileName(entry.name);
      return setNote({ kind: "replace", path });
    }
    if (several && selected.has(entry.name)) return choose([...selected].map((name) => joinPath(listing.folder, name)));
    return choose([path]);
  };

  const goUp = () => {
    if (listing?.parent) void open(listing.parent);
  };

  const onListKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const last = shown.length - 1;
    const move = (to: number) => {
      event.preventDefault();
      setActive(Math.max(0, Math.min(last, to)));
    };
    switch (event.key) {
      case "ArrowDown":
        return move(active + 1);
      case "ArrowUp":
        return move(active - 1);
      case "Home":
        return move(0);
      case "End":
        return move(last);
      case "PageDown":
        return move(active + 10);
      case "PageUp":
        return move(active - 10);
      case " ":
        event.preventDefault();
        if (shown[active]) pick(shown[active], active);
        return;
      case "Enter":
        event.preventDefault();
        if (shown[active]) void activate(shown[active]);
        return;
      case "Backspace":
        event.preventDefault();
        return goUp();
    }
    // A letter (or any character but a space, which selects) moves to the
    // first entry whose name starts with what was typed in a row.
    if (event.key.length > 0 && [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      const last = typeAhead.current;
      const text = (event.timeStamp - last.at <= TYPE_AHEAD_MS ? last.text : "") + event.key.toLocaleLowerCase();
      typeAhead.current = { text, at: event.timeStamp };
      const starts = (prefix: string) => shown.findIndex((entry) => visibleName(entry.name).toLocaleLowerCase().startsWith(prefix));
      let found = starts(text);
      // A letter that makes no name with the ones before it starts anew.
      if (found < 0 && text.length > 1) {
        typeAhead.current = { text: event.key.toLocaleLowerCase(), at: event.timeStamp };
        found = starts(typeAhead.current.text);
      }
      if (found >= 0) setActive(found);
    }
  };

  useEffect(() => {
    listRef.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [active, listing]);

  const entriesLabel = useText("chooser:entries");
  const pathLabel = useText("chooser:path");
  const parentLabel = useText("chooser:button:parent folder");
  const homeLabel = useText("chooser:button:home folder");
  const linkText = useText("chooser:kind:link");
  const fileTypeLabel = useText("chooser:file type");

  const optionId = (index: number) => `${idPrefix}-entry-${index}`;
  const replacing = note?.kind === "replace";
  const main = replacing ? "chooser:button:replace" : saving ? "chooser:button:save" : "chooser:button:choose";

  return (
    <div
      className="flex flex-col gap-3 min-w-0"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          cancel();
        }
      }}
    >
      <DialogTitle className="mb-0">{request.title || tc(`chooser:title:${kind}`)}</DialogTitle>
      <div className="flex flex-row gap-2 items-center">
        <Button
          variant="ghost"
          size="icon"
          className="shrink-0"
          aria-label={parentLabel}
          title={parentLabel}
          disabled={!listing?.parent || busy}
          onClick={goUp}
        >
          <ArrowUp aria-hidden />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          className="shrink-0"
          aria-label={homeLabel}
          title={homeLabel}
          disabled={!request.home || busy}
          onClick={() => void open(request.home)}
        >
          <House aria-hidden />
        </Button>
        <Input
          className="grow font-path"
          aria-label={pathLabel}
          value={text}
          autoFocus
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => {
            setText(e.target.value);
            setFresh(false);
            // What is typed is the choice now: nothing stays ticked behind it.
            if (selected.size > 0) setSelected(new Set());
            if (!listing) typedBeforeListing.current = true;
            if (busy) typedWhileBusy.current = true;
            if (note?.kind === "replace" || note?.kind === "type a path") setNote(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit(false);
            }
          }}
        />
      </div>
      <div
        ref={listRef}
        role="listbox"
        aria-label={entriesLabel}
        aria-multiselectable={several || undefined}
        aria-busy={busy || undefined}
        aria-activedescendant={shown[active] ? optionId(active) : undefined}
        tabIndex={0}
        onKeyDown={onListKey}
        className="group/list h-72 overflow-y-auto rounded-md border border-input bg-background p-1 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        {shown.map((entry, index) => {
          const Icon = ICONS[entry.kind];
          const enabled = choosable(entry) || entry.kind === "folder" || entry.kind === "link";
          const isSelected = selected.has(entry.name);
          return (
            <div
              key={entry.name}
              id={optionId(index)}
              data-index={index}
              role="option"
              aria-selected={isSelected}
              aria-disabled={!enabled || undefined}
              title={entry.kind === "link" ? `${visibleName(entry.name)} (${linkText})` : visibleName(entry.name)}
              onClick={() => {
                listRef.current?.focus();
                pick(entry, index);
              }}
              onDoubleClick={() => void activate(entry)}
              className={cn(
                "flex items-center gap-2 rounded-sm px-2 py-1 text-sm cursor-default select-none",
                isSelected ? "bg-primary/15 text-foreground" : "hover:bg-accent hover:text-accent-foreground",
                index === active && "group-focus/list:ring-1 group-focus/list:ring-inset group-focus/list:ring-ring",
                !enabled && "opacity-50",
              )}
            >
              <Icon aria-hidden className={cn("size-4 shrink-0", entry.kind === "folder" ? "text-primary" : "text-muted-foreground")} />
              {/* Spaces as they are: " a" and "a" are two names. */}
              <span className="overflow-hidden text-ellipsis whitespace-pre">{visibleName(entry.name)}</span>
              {entry.kind === "link" && <span className="ml-auto shrink-0 text-xs text-muted-foreground">{tc("chooser:kind:link")}</span>}
              {isSelected && <Check aria-hidden className={cn("size-4 shrink-0 text-primary", entry.kind !== "link" && "ml-auto")} />}
            </div>
          );
        })}
        {listing && unlisted && <div className="p-2 text-sm text-muted-foreground">{tc(`chooser:error:${unlisted}`)}</div>}
        {listing && !unlisted && shown.length === 0 && (
          <div className="p-2 text-sm text-muted-foreground">
            {entries.length === 0 ? tc("chooser:message:empty") : tc("chooser:message:nothing fits")}
          </div>
        )}
        {!listing && busy && <div className="p-2 text-sm text-muted-foreground">{tc("chooser:message:loading")}</div>}
      </div>
      <div className="flex flex-row flex-wrap gap-x-4 gap-y-2 items-center text-sm">
        {request.filters.length > 1 ? (
          <select
            aria-label={fileTypeLabel}
            className="h-9 rounded-md border border-input bg-background px-2 text-sm"
            value={filterIndex}
            onChange={(e) => setFilterIndex(Number(e.target.value))}
          >
            {request.filters.map((f, i) => (
              <option key={i} value={i}>{`${f.name} (${f.patterns.join(", ")})`}</option>
            ))}
          </select>
        ) : (
          filter && <span className="text-muted-foreground">{`${fileTypeLabel}: ${filter.name} (${filter.patterns.join(", ")})`}</span>
        )}
        <label className="flex items-center gap-2">
          <Checkbox checked={showHidden} onCheckedChange={(v) => setShowHidden(v === true)} />
          {tc("chooser:show hidden")}
        </label>
        {several && selected.size > 0 && <span className="text-muted-foreground">{tc("chooser:selected", { n: selected.size })}</span>}
      </div>
      <div role="status" className="min-h-5 text-sm">
        {note?.kind === "error" && <span className="text-destructive">{tc(`chooser:error:${note.error}`)}</span>}
        {(note?.kind === "choose a file" || note?.kind === "type a name" || note?.kind === "type a path") && (
          <span>{tc(`chooser:message:${note.kind}`)}</span>
        )}
        {note?.kind === "replace" && <span>{tc("chooser:message:replace", { name: visibleName(lastName(note.path)) })}</span>}
        {!note && listing?.truncated && (
          <span className="text-muted-foreground">{tc("chooser:message:truncated", { limit: listing.entries.length })}</span>
        )}
        {!note && listing && listing.unnamed > 0 && (
          <span className="block text-muted-foreground">{tc("chooser:message:unnamed", { n: listing.unnamed })}</span>
        )}
      </div>
      <DialogFooter>
        <Button variant="ghost" onClick={cancel}>
          {tc("general:button:cancel")}
        </Button>
        <Button variant={replacing ? "warning" : "default"} disabled={busy || !listing} onClick={() => void submit(true)}>
          {tc(main)}
        </Button>
      </DialogFooter>
    </div>
  );
}
