import type { LogEntry } from "@/lib/bindings-types";
import { logEntryKey } from "@/lib/log-entries";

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
// entries it has not shown yet. Another tab keeps a record of its own.
export const SHOWN_LOG_TOASTS_KEY = "log_toasts_shown";
// More than the program keeps (its 256 most recent entries), so no entry it
// can still answer is forgotten.
export const SHOWN_LOG_TOASTS_KEPT = 512;

// An entry as the record holds it: its key with the message cut short. The
// time tells entries apart to the microsecond, and a message can be long.
const RECORDED_MESSAGE_LENGTH = 80;
function recorded(entry: Pick<LogEntry, "time" | "level" | "target" | "message">): string {
  return logEntryKey({ ...entry, message: entry.message.slice(0, RECORDED_MESSAGE_LENGTH) });
}

// The record of a tab whose storage cannot be used lasts as long as its document.
let unstored: string[] = [];

function readShown(storage: Storage | null): string[] {
  if (!storage) return unstored;
  try {
    const value: unknown = JSON.parse(storage.getItem(SHOWN_LOG_TOASTS_KEY) ?? "[]");
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
  } catch {
    return [];
  }
}

function writeShown(storage: Storage | null, shown: string[]): void {
  if (!storage) {
    unstored = shown;
    return;
  }
  try {
    storage.setItem(SHOWN_LOG_TOASTS_KEY, JSON.stringify(shown));
  } catch {
    // A full storage forgets this entry: at worst its toast shows once more.
  }
}

function tabStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

// True the first time this tab is asked about an entry, and records it.
export function firstShowingInTab(entry: Pick<LogEntry, "time" | "level" | "target" | "message">, storage = tabStorage()): boolean {
  const key = recorded(entry);
  const shown = readShown(storage);
  if (shown.includes(key)) return false;
  writeShown(storage, [...shown, key].slice(-SHOWN_LOG_TOASTS_KEPT));
  return true;
}
