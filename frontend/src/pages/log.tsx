// The log page: the program's recent log entries, growing live, with a search,
// a stored level filter and auto-scroll.

import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { ArrowDownToLine, BugOff, CircleX, Info, OctagonAlert } from "lucide-react";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuCheckboxItem, DropdownMenuContent, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { PageColumn, PageHeaderBar, PageName } from "@/components/PageLayout";
import { ScrollableCardTable, SpacerRow } from "@/components/ScrollableCardTable";
import { SearchBox } from "@/components/SearchBox";
import { commands } from "@/lib/bindings";
import type { LogEntry, LogLevel } from "@/lib/bindings-types";
import { cn } from "@/lib/cn";
import { listen, type UnlistenFn } from "@/lib/events";
import globalInfo from "@/lib/global-info";
import { isFindKey, useDocumentEvent } from "@/lib/hooks";
import { logEntryKey } from "@/lib/log-entries";
import { tc, useText } from "@/lib/i18n";
import { queryClient } from "@/lib/query-client";
import { reportThrownError } from "@/lib/toast";
import { useVirtualRows } from "@/lib/virtual-rows";

const ENTRIES_KEY = ["utilGetLogEntries"] as const;
const LEVELS_KEY = ["environmentLogsLevel"] as const;
// One array for "no levels yet", so that what is computed from the levels stays as it is while they load.
const NO_LEVELS: LogLevel[] = [];
export const AUTO_SCROLL_KEY = "logs_auto_scroll";
// Every entry stays while the page is open: the table draws only those in
// view, and the next read of the list puts the program's few hundred back.
export function appendLogEntries(entries: LogEntry[] | undefined, added: readonly LogEntry[]): LogEntry[] {
  return [...(entries ?? []), ...added];
}

// How many recent entries the program keeps and answers.
const PROGRAM_KEEPS = 256;

// The page's entry list: the program's recent entries, read when the page
// opens (and at the cache's other reads), followed by the live ones. The page
// listens first and reads only once the program sends it the live entries,
// so an entry logged in between is in the list read, among the live ones, or
// in both; each is shown once.
class LogFollower {
  private readonly listened: Promise<void>;
  private markListening: () => void = () => {};
  // For each read on its way, the live entries that came meanwhile: they
  // join the list with its answer, each one it does not hold already.
  private readonly reads = new Set<LogEntry[]>();
  // The keys of the last list read. A live entry that was in it (logged just
  // before the read, sent just after) is not added again.
  private lastRead = new Set<string>();
  // The live entries of one message join the list at once, which copies it
  // once for them all (the program sends a burst of them together).
  private pending: LogEntry[] | null = null;

  constructor() {
    this.listened = new Promise((resolve) => (this.markListening = resolve));
  }

  // Starts listening; the returned function stops.
  follow(): () => void {
    let stop: UnlistenFn | null = null;
    let stopped = false;
    listen<LogEntry>("log", (e) => this.live(e.payload)).then(
      (unlisten) => {
        if (stopped) unlisten();
        else stop = unlisten;
        this.markListening();
      },
      (error) => {
        // Without live entries the list read is still worth showing.
        console.error("could not listen to log", error);
        this.markListening();
      },
    );
    return () => {
      stopped = true;
      stop?.();
    };
  }

  read = async (): Promise<LogEntry[]> => {
    await this.listened;
    const came: LogEntry[] = [];
    this.reads.add(came);
    let answer: LogEntry[];
    try {
      answer = await commands.utilGetLogEntries();
    } catch (error) {
      this.reads.delete(came);
      if (came.length > 0 && this.reads.size === 0) {
        queryClient.setQueryData<LogEntry[]>(ENTRIES_KEY, (old) => appendLogEntries(old, came));
      }
      throw error;
    } finally {
      this.reads.delete(came);
    }
    // An entry both read and sent live is among the last ones read.
    this.lastRead = new Set(answer.slice(-PROGRAM_KEEPS).map(logEntryKey));
    const added = came.filter((entry) => !this.lastRead.has(logEntryKey(entry)));
    return added.length > 0 ? appendLogEntries(answer, added) : answer;
  };

  private live(entry: LogEntry): void {
    if (this.reads.size > 0) {
      for (const came of this.reads) came.push(entry);
      return;
    }
    if (this.lastRead.delete(logEntryKey(entry))) return;
    if (this.pending) {
      this.pending.push(entry);
      return;
    }
    const added = (this.pending = [entry]);
    queueMicrotask(() => {
      this.pending = null;
      queryClient.setQueryData<LogEntry[]>(ENTRIES_KEY, (old) => appendLogEntries(old, added));
    });
  }
}

function useLogEntries() {
  const [follower] = useState(() => new LogFollower());
  useEffect(() => follower.follow(), [follower]);
  // Without structural sharing: the list only grows, and comparing it entry by
  // entry with the one before on each live entry costs more than the rest of
  // the page does for it.
  return useQuery({ queryKey: ENTRIES_KEY, queryFn: follower.read, staleTime: 0, structuralSharing: false });
}

export function filterLogEntries(entries: LogEntry[], search: string, levels: LogLevel[]): LogEntry[] {
  const needle = search.toLowerCase();
  return entries.filter((e) => levels.includes(e.level) && e.message.toLowerCase().includes(needle));
}

export function toggledLevels(levels: LogLevel[], level: LogLevel): LogLevel[] {
  return levels.includes(level) ? levels.filter((l) => l !== level) : [...levels, level];
}

function readAutoScroll(): boolean {
  const value = sessionStorage.getItem(AUTO_SCROLL_KEY);
  return value === null || value === "true";
}

function subscribeStorage(listener: () => void) {
  window.addEventListener("storage", listener);
  return () => window.removeEventListener("storage", listener);
}

export function setAutoScroll(on: boolean) {
  const text = on ? "true" : "false";
  sessionStorage.setItem(AUTO_SCROLL_KEY, text);
  window.dispatchEvent(new StorageEvent("storage", { key: AUTO_SCROLL_KEY, newValue: text, storageArea: sessionStorage }));
}

const LEVEL_ITEMS: [LogLevel, string][] = [
  ["Info", ""],
  ["Warn", "text-warning"],
  ["Error", "text-destructive"],
  ["Debug", "text-info"],
];

export function Page() {
  const entries = useLogEntries();
  const levels = useQuery({ queryKey: LEVELS_KEY, queryFn: commands.environmentLogsLevel });
  const autoScroll = useSyncExternalStore(subscribeStorage, readAutoScroll);
  const autoScrollLabel = useText("logs:manage:auto scroll");
  const [search, setSearch] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);
  useDocumentEvent("keydown", (e) => {
    if (isFindKey(e)) searchRef.current?.focus();
  });

  const setLevels = useMutation({
    mutationFn: (next: LogLevel[]) => commands.environmentSetLogsLevel({ logsLevel: next }),
    onMutate: async (next) => {
      await queryClient.cancelQueries({ queryKey: LEVELS_KEY });
      const kept = queryClient.getQueryData<LogLevel[]>(LEVELS_KEY);
      queryClient.setQueryData(LEVELS_KEY, next);
      return { kept };
    },
    onError: (error, _, context) => {
      reportThrownError(error);
      queryClient.setQueryData(LEVELS_KEY, context?.kept);
    },
    onSettled: () => queryClient.invalidateQueries({ queryKey: LEVELS_KEY }),
  });

  const shownLevels = levels.data ?? NO_LEVELS;
  // The table follows the search box at a lower priority, so that typing stays
  // quick while a long list is searched again.
  const deferredSearch = useDeferredValue(search);
  const shown = useMemo(
    () => filterLogEntries(entries.data ?? [], deferredSearch, shownLevels),
    [entries.data, deferredSearch, shownLevels],
  );

  return (
    <PageColumn className="h-full">
      <PageHeaderBar
        leading={
          <>
            <PageName>{tc("logs")}</PageName>
            <SearchBox className="grow" value={search} onChange={setSearch} ref={searchRef} />
          </>
        }
        trailing={
          <>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost">{tc("logs:manage:select logs level")}</Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent>
                {LEVEL_ITEMS.map(([level, colour]) => (
                  <DropdownMenuCheckboxItem
                    key={level}
                    className={colour}
                    checked={shownLevels.includes(level)}
                    onSelect={(e) => e.preventDefault()}
                    // Toggled from what the menu shows: before the stored list has
                    // arrived that is no level, and the toggled one is stored alone.
                    onCheckedChange={() => setLevels.mutate(toggledLevels(shownLevels, level))}
                  >
                    {level}
                  </DropdownMenuCheckboxItem>
                ))}
              </DropdownMenuContent>
            </DropdownMenu>
            <Button
              variant="ghost"
              onClick={() =>
                void commands
                  .utilOpen({ path: `${globalInfo.vpmHomeFolder}/brumo/gui-logs`, ifNotExists: "ErrorIfNotExists" })
                  .catch(() => {})
              }
            >
              {tc("settings:button:open logs")}
            </Button>
            <Tooltip content={autoScrollLabel}>
              <Button
                variant="ghost"
                size="icon"
                aria-label={autoScrollLabel}
                aria-pressed={autoScroll}
                className={cn(autoScroll ? "bg-secondary border border-primary" : "bg-transparent")}
                onClick={() => setAutoScroll(!autoScroll)}
              >
                <ArrowDownToLine className="size-5" />
              </Button>
            </Tooltip>
          </>
        }
      />
      <LogsTable entries={shown} autoScroll={autoScroll} />
    </PageColumn>
  );
}

// Rows kept drawn beyond each edge of the table's viewport.
const OVERSCAN = 8;
// A one-line row's height, until rows have been measured.
const ESTIMATED_ROW_HEIGHT = 33;
const logKey = (entry: LogEntry) => entry;

function LogsTable({ entries, autoScroll }: { entries: LogEntry[]; autoScroll: boolean }) {
  const viewportRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const rows = useVirtualRows(viewportRef, bodyRef, entries, { overscan: OVERSCAN, estimate: ESTIMATED_ROW_HEIGHT, keyOf: logKey });
  // The entries whose long message is unfolded: a row scrolled out of view and
  // back, or handed to another entry, shows its own entry's state.
  const [unfolded, setUnfolded] = useState(() => new Set<LogEntry>());
  const setFolded = useCallback((entry: LogEntry, open: boolean) => {
    setUnfolded((old) => {
      if (old.has(entry) === open) return old;
      const next = new Set(old);
      if (open) next.add(entry);
      else next.delete(entry);
      return next;
    });
  }, []);
  // Before the page is painted, so that it does not show the top of the table first.
  const { scrollToEnd } = rows;
  useLayoutEffect(() => {
    const viewport = viewportRef.current;
    if (!autoScroll || !viewport) return;
    if (viewport.scrollHeight - (viewport.scrollTop + viewport.clientHeight) < 50) return;
    scrollToEnd();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entries, autoScroll]);

  const drawn: ReactNode[] = [];
  for (let i = rows.start; i < rows.end; i++) {
    const entry = entries[i];
    drawn.push(<LogRow key={rows.keyAt(i)} index={i} entry={entry} unfolded={unfolded.has(entry)} setFolded={setFolded} />);
  }
  return (
    <div className="grow min-h-0 flex flex-col">
      {/* Fixed widths: a message without a space wraps inside its column
          instead of widening the table to its whole length. The time column
          wraps a long date and time to a second line. The viewport takes its
          size from the page, never from its rows: contained, a change of the
          rows drawn lays out only the table, not the whole page. */}
      <ScrollableCardTable
        className="grow"
        viewportRef={viewportRef}
        viewportFocusable
        style={{ contain: "strict" }}
        layout="fixed"
        tableProps={{ "aria-rowcount": entries.length + 1 }}
      >
        <colgroup>
          <col className="w-32" />
          <col className="w-28" />
          <col />
          <col className="w-px" />
        </colgroup>
        <thead className="sticky top-0 z-10 bg-card">
          <tr aria-rowindex={1}>
            <th className="px-2 py-1">{tc("logs:time")}</th>
            <th className="px-2 py-1">{tc("logs:level")}</th>
            <th className="px-2 py-1">{tc("logs:message")}</th>
            <th />
          </tr>
        </thead>
        {/* Only the rows in view are drawn, between two spacers that stand for the rest. */}
        <tbody ref={bodyRef}>
          <SpacerRow height={rows.before} columns={4} />
          {drawn}
          <SpacerRow height={rows.after} columns={4} />
        </tbody>
      </ScrollableCardTable>
    </div>
  );
}

const LEVEL_LOOK: Record<string, [typeof Info, string]> = {
  Info: [Info, ""],
  Warn: [OctagonAlert, "text-warning"],
  Error: [CircleX, "text-destructive"],
  Debug: [BugOff, "text-info"],
};

const LogRow = memo(function LogRow({
  index,
  entry,
  unfolded,
  setFolded,
}: {
  index: number;
  entry: LogEntry;
  unfolded: boolean;
  setFolded: (entry: LogEntry, open: boolean) => void;
}) {
  const [Icon, colour] = LEVEL_LOOK[entry.level] ?? LEVEL_LOOK.Info;
  const lines = entry.message.split("\n");
  // Striped by the entry's place in the list: the body's first row is a
  // spacer, and the first entry drawn has an even place.
  return (
    <tr className="odd:bg-secondary/30 align-top [overflow-anchor:none]" data-log-level={entry.level} aria-rowindex={index + 2}>
      <td className="px-2 py-1 compact:py-0 whitespace-normal">{new Date(entry.time).toLocaleString()}</td>
      <td className={cn("px-2 py-1 compact:py-0", colour)}>
        <span className="flex items-center gap-1">
          <Icon className="size-4" />
          {entry.level}
        </span>
      </td>
      <td className="px-2 py-1 compact:py-0 whitespace-pre-wrap wrap-anywhere">
        {lines.length >= 3 ? (
          <details className="group" open={unfolded} onToggle={(e) => setFolded(entry, e.currentTarget.open)}>
            <summary>
              {lines[0]}
              <span className="group-open:hidden">...</span>
            </summary>
            {lines.slice(1).join("\n")}
          </details>
        ) : (
          entry.message
        )}
      </td>
      <td />
    </tr>
  );
});
