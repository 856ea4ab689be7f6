import type { LogEntry } from "@/lib/bindings-types";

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
// record holds the ids the program gave the entries, which tell nothing of
// what they said: a tab restored after its program has gone hands its
// storage, its secret included, to whoever holds the port then
// (lib/session.ts).
export const SHOWN_LOG_TOASTS_KEY = "log_toasts_shown";
// More than the program keeps (its 256 most recent entries), so no entry it
// can still answer is forgotten.
export const SHOWN_LOG_TOASTS_KEPT = 512;

function tabStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

// One document's view of its tab's record.
export class LogToastRecord {
  // Claimed or shown in this document.
  private readonly seen = new Set<string>();

  constructor(private readonly storage: Storage | null = tabStorage()) {}

  // Null when the tab has shown the entry's toast, or this document is about
  // to; else the function to call once the toast is drawn, which records it.
  claim(entry: Pick<LogEntry, "id">): (() => void) | null {
    const { id } = entry;
    if (this.seen.has(id)) return null;
    this.seen.add(id);
    if (this.read().includes(id)) return null;
    return () => {
      const shown = this.read();
      if (!shown.includes(id)) this.write([...shown, id].slice(-SHOWN_LOG_TOASTS_KEPT));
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
