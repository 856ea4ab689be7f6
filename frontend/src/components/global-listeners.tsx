// The listeners that the root starts when it mounts: log entries become
// toasts, repository links open the repositories page, templates imported
// from outside are confirmed, an update is offered, and the program's
// choosers are shown (a program without a window has no dialogs of its own).

import { useEffect } from "react";
import { useRouter, type RegisteredRouter } from "@tanstack/react-router";
import { commands } from "@/lib/bindings";
import type { LogEntry, TemplateImportResult } from "@/lib/bindings-types";
import { listen, type UnlistenFn } from "@/lib/events";
import { LogToastRecord, logToastKind } from "@/lib/log-toast";
import { useChoosers } from "@/components/chooser/chooser-host";
import { showDialog } from "@/lib/dialog";
import { tc } from "@/lib/i18n";
import { reportThrownError, toastError, toastSuccess, toastWarning } from "@/lib/toast";

// Each entry's toast shows once in a tab: an entry read with the recent ones
// and sent live as well, or read again by a reload of the tab, is not shown
// again.
const shownLogToasts = new LogToastRecord();

export function toastLogEntry(entry: LogEntry): void {
  const kind = logToastKind(entry);
  if (kind === null) return;
  const drawn = shownLogToasts.claim(entry);
  if (drawn === null) return;
  if (kind === "error") toastError(entry.message, drawn);
  else toastWarning(entry.message, drawn);
}

function openRepositoriesPage(router: RegisteredRouter): void {
  if (router.state.location.pathname === "/packages/repositories") return;
  void router.navigate({ to: "/packages/repositories" });
}

export function useGlobalListeners(): void {
  const router = useRouter();
  useChoosers();
  useEffect(() => {
    let unmounted = false;
    const unlistens: UnlistenFn[] = [];
    const keep = (promise: Promise<UnlistenFn>, event: string) =>
      promise.then(
        (fn) => (unmounted ? fn() : unlistens.push(fn)),
        (error) => console.error(`could not listen to ${event}`, error),
      );

    // Listening first, then reading the recent entries: an entry logged in
    // between is in one or the other, or in both and shown once.
    keep(
      listen<LogEntry>("log", (e) => toastLogEntry(e.payload)),
      "log",
    )
      .then(() => (unmounted ? [] : commands.utilGetLogEntries()))
      .then(
        (entries) => {
          if (!unmounted) for (const entry of entries) toastLogEntry(entry);
        },
        (error) => console.error("could not read the log", error),
      );

    void keep(
      listen("deep-link-add-repository", () => openRepositoriesPage(router)),
      "deep-link-add-repository",
    );
    commands.deepLinkHasAddRepository().then(
      (has) => {
        if (has && !unmounted) openRepositoriesPage(router);
      },
      (error) => console.error(error),
    );

    void keep(
      listen<TemplateImportResult>("templates-imported", (e) => {
        // The import's dialogs load when templates come, not with the page.
        import("@/components/template-import")
          .then(({ handleTemplateImportResult }) => handleTemplateImportResult(e.payload))
          .catch((error) => {
            reportThrownError(error);
          });
      }),
      "templates-imported",
    );
    commands.deepLinkImportedClearNonToastedCount().then(
      (count) => {
        if (count !== 0) toastSuccess(tc("templates:toast:imported n templates", { count }));
      },
      (error) => console.error(error),
    );

    // Only a copy that can replace itself is told of a new release at start.
    commands.utilCheckForUpdate({ onlyIfUpdatable: true }).then(
      (response) => {
        if (unmounted || response === null) return;
        import("@/components/UpdateDialog")
          .then(({ UpdateDialog }) => showDialog(UpdateDialog, { response }))
          .catch((error) => {
            reportThrownError(error);
          });
      },
      (error) => {
        if (unmounted) return;
        reportThrownError(error);
      },
    );

    return () => {
      unmounted = true;
      for (const fn of unlistens) fn();
    };
  }, [router]);
}
