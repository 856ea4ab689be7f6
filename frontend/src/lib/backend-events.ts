// Events the program pushes that no single page owns, and the hooks pages
// use to follow them.

import { useEffect, useRef, useSyncExternalStore } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { listen, type BackendEvent, type UnlistenFn } from "@/lib/events";
import type { UiProject, UiUpdatedRealProjectInfo } from "@/lib/bindings-types";
import { PROJECTS_KEY } from "@/lib/project-list-queries";
import { REPOSITORIES_INFO_KEY } from "@/lib/repositories";

// Subscribes while the component is mounted; the handler of the latest render is called.
export function useBackendEvent<P = unknown>(event: string, handler: (event: BackendEvent<P>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let unmounted = false;
    listen<P>(event, (e) => latest.current(e)).then(
      (fn) => {
        // Unmounted before the subscription was in place: end it now.
        if (unmounted) fn();
        else unlisten = fn;
      },
      (error) => console.error(`could not listen to ${event}`, error),
    );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [event]);
}

// The last payload of one event, for the document's lifetime.
export class BackendEventValue<T> {
  private value: T;
  private readonly subscribers = new Set<() => void>();

  constructor(event: string, initial: T) {
    this.value = initial;
    listen<T>(event, (e) => {
      this.value = e.payload;
      for (const s of [...this.subscribers]) s();
    }).catch((error) => console.error(`could not listen to ${event}`, error));
  }

  get = (): T => this.value;

  subscribe = (subscriber: () => void): (() => void) => {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  };

  use(): T {
    // eslint-disable-next-line react-hooks/rules-of-hooks
    return useSyncExternalStore(this.subscribe, this.get);
  }
}

let projectUpdateInProgress: BackendEventValue<boolean> | null = null;
let packageUpdateInProgress: BackendEventValue<boolean> | null = null;

export function useProjectUpdateInProgress(): boolean {
  return projectUpdateInProgress ? projectUpdateInProgress.use() : false;
}

export function usePackageUpdateInProgress(): boolean {
  return packageUpdateInProgress ? packageUpdateInProgress.use() : false;
}

// A row of the cached project list after a background refresh of one project.
export function applyProjectUpdate(projects: UiProject[] | undefined, info: UiUpdatedRealProjectInfo): UiProject[] | undefined {
  if (!projects) return projects;
  const index = projects.findIndex((p) => p.path === info.path);
  if (index < 0) return projects;
  const row: UiProject = { ...projects[index], is_valid: info.is_valid };
  if (info.is_valid) {
    row.unity = info.unity;
    row.project_type = info.project_type;
    row.unity_revision = info.unity_revision;
  }
  const copy = [...projects];
  copy[index] = row;
  return copy;
}

// Registered once when the root module loads; never removed.
export function registerModuleListeners(queryClient: QueryClient): void {
  const report = (event: string) => (error: unknown) => console.error(`could not listen to ${event}`, error);
  listen<UiUpdatedRealProjectInfo>("projects-updated", (e) => {
    queryClient.setQueryData<UiProject[]>(PROJECTS_KEY, (old) => applyProjectUpdate(old, e.payload));
  }).catch(report("projects-updated"));
  listen("package-update-background", (e) => {
    queryClient.setQueryData(["environmentPackages"], e.payload);
    // Which repositories the refresh could not reach changed with it.
    void queryClient.invalidateQueries({ queryKey: REPOSITORIES_INFO_KEY });
  }).catch(report("package-update-background"));
  projectUpdateInProgress = new BackendEventValue("projects-update-in-progress", false);
  packageUpdateInProgress = new BackendEventValue("package-update-in-progress", false);
}
