import type { LogEntry } from "@/lib/bindings-types";
import { logEntryKey } from "@/lib/log-entries";
import { sessionDigest } from "@/lib/session";

// Which toast a log entry asks for: errors unless they opt out, warnings only
// when they opt in, nothing for the other levels.
export function logToastKind(entry: Pick<LogEntry, "level" | "gui_toast">): "error" | "warning" | null {
  if (entry.level === "Error") return entry.gui_toast === false ? null : "error";
  if (entry.level === "Warn") return entry.gui_toast === true ? "warning" : null;
  return null;
}

// The entries this tab has shown as toasts. Every page reads the program's
// recent entries when it opens and toasts those that ask for it; kept in the
// tab's session storage, the record lets a reload of the tab show only the
// entries it has not shown yet. Another tab keeps a record of its own. The
// storage holds keyed digests of the entries, never their texts: a tab
// restored after its program has gone hands its storage to whoever holds
// the port then (lib/session.ts).
export const SHOWN_LOG_TOASTS_KEY = "log_toasts_shown";
// More than the program keeps (its 256 most recent entries), so no entry it
// can still answer is forgotten.
export const SHOWN_LOG_TOASTS_KEPT = 512;

type EntryIdentity = Pick<LogEntry, "time" | "level" | "target" | "message">;

// An entry as the record tells it apart: its key with the message cut short.
// The time tells entries apart to the microsecond, and a message can be long.
const RECORDED_MESSAGE_LENGTH = 80;
function recorded(entry: EntryIdentity): string {
  return logEntryKey({ ...entry, message: entry.message.slice(0, RECORDED_MESSAGE_LENGTH) });
}

function tabStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

// What the stored record holds for an entry; null keeps the record in the
// document alone (a tab without a session).
export type EntryDigest = (key: string) => Promise<string | null>;
const digestOfEntry: EntryDigest = (key) => sessionDigest("shown toast", key);

// One document's view of its tab's record.
export class LogToastRecord {
  // Claimed or shown in this document: a claim is answered at once for these,
  // while the stored record takes a digest to read.
  private readonly seen = new Set<string>();

  constructor(
    private readonly storage: Storage | null = tabStorage(),
    private readonly digest: EntryDigest = digestOfEntry,
  ) {}

  // Null when the tab has shown the entry's toast, or this document is about
  // to; else the function to call once the toast is drawn, which records it.
  async claim(entry: EntryIdentity): Promise<(() => void) | null> {
    const key = recorded(entry);
    if (this.seen.has(key)) return null;
    this.seen.add(key);
    const digest = this.storage ? await this.digest(key).catch(() => null) : null;
    if (digest !== null && this.read().includes(digest)) return null;
    return () => {
      if (digest === null) return;
      const shown = this.read();
      if (!shown.includes(digest)) this.write([...shown, digest].slice(-SHOWN_LOG_TOASTS_KEPT));
    };
  }

  private read(): string[] {
    if (!this.storage) return [];
    try {
      const value: unknown = JSON.parse(this.storage.getItem(SHOWN_LOG_TOASTS_KEY) ?? "[]");
      return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
    } catch {
      return [];
    }
  }

  private write(shown: string[]): void {
    try {
      this.storage?.setItem(SHOWN_LOG_TOASTS_KEY, JSON.stringify(shown));
    } catch {
      // A full storage forgets this entry: at worst its toast shows once more.
    }
  }
}
