import type { LogEntry } from "@/lib/bindings-types";

// What tells one of the program's log entries from another. The program
// stamps each entry with the microsecond it was logged, so an entry read in
// its list of recent entries and the same entry sent as a live event have
// one key, and two entries with one key are one entry.
export function logEntryKey(entry: Pick<LogEntry, "time" | "level" | "target" | "message">): string {
  return JSON.stringify([entry.time, entry.level, entry.target, entry.message]);
}
