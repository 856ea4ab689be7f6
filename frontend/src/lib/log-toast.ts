import type { LogEntry } from "@/lib/bindings-types";

// Which toast a log entry asks for: errors unless they opt out, warnings only
// when they opt in, nothing for the other levels.
export function logToastKind(entry: Pick<LogEntry, "level" | "gui_toast">): "error" | "warning" | null {
  if (entry.level === "Error") return entry.gui_toast === false ? null : "error";
  if (entry.level === "Warn") return entry.gui_toast === true ? "warning" : null;
  return null;
}
