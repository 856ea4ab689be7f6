// Shows the program's choosers on this page: each chooser the program asks
// for opens as a dialog, and closes when the program says it was answered
// (here or in another tab) or given up.

import { useEffect } from "react";
import { requestOf } from "@/lib/chooser";
import { getTransport } from "@/lib/connection";
import { openDialog, type DialogHandle } from "@/lib/dialog";

export function useChoosers(): void {
  useEffect(() => {
    const open = new Map<number, DialogHandle>();
    const stop = getTransport().showDialogs((message) => {
      if (message.type === "dialog-closed") {
        open.get(message.dialog)?.close();
        open.delete(message.dialog);
        return;
      }
      if (open.has(message.dialog)) return;
      const handle = openDialog();
      open.set(message.dialog, handle);
      // The chooser's own module loads with the first chooser, not with the page.
      import("@/components/chooser/ChooserDialog")
        .then(({ ChooserDialog }) => handle.askClosing(ChooserDialog, { request: requestOf(message) }))
        .catch((error) => console.error(error))
        .finally(() => {
          if (open.get(message.dialog) === handle) open.delete(message.dialog);
        });
    });
    return () => {
      stop();
      for (const handle of open.values()) handle.close();
    };
  }, []);
}
