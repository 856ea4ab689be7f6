import { useEffect, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { Loader2, Unplug } from "lucide-react";
import { getTransport } from "@/lib/connection";
import { queryClient } from "@/lib/query-client";
import { tc } from "@/lib/i18n";

// Covers the window while the connection to the program is down; when it is
// back, every query is read again, since events may have been missed. Once the
// page has no program it can reach ("restarted": the tab has no session;
// "gone": the program ended, or whatever holds its port now could not prove
// the session), only the program's printed address helps: the page says so.
export function ConnectionOverlay() {
  const transport = getTransport();
  const state = useSyncExternalStore(
    (notify) => transport.onStateChange(notify),
    () => transport.getState(),
  );
  useEffect(() => transport.onReconnect(() => void queryClient.invalidateQueries()), [transport]);
  if (state === "connecting" || state === "open") return null;
  return (
    <div
      role="alert"
      data-connection-state={state}
      className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-4 bg-black/80 text-primary-foreground whitespace-normal text-center p-8"
    >
      <div className="rounded-xl border bg-background text-foreground p-6 flex flex-col items-center gap-3 max-w-md">
        {state === "reconnecting" ? <Loader2 className="size-8 animate-spin" /> : <Unplug className="size-8" />}
        <p>{tc(`general:connection:${state}`)}</p>
      </div>
    </div>
  );
}

// The overlay in a root of its own, beside the page's: without a program the
// page's parts can no longer load (lib/connection.ts's loadCode), and a page
// that fails for want of one must not take the overlay that says why with it.
export function showConnectionOverlay(): void {
  const container = document.createElement("div");
  document.body.append(container);
  createRoot(container).render(<ConnectionOverlay />);
}
