// The address of a project's page names the project by a keyed digest of its
// path, never by the path itself: a tab that the browser restores after its
// program has gone asks whoever holds the port then for its address
// (lib/session.ts). The page finds the path again among the paths it knows:
// those it named this way since it loaded, else the project list's.

import { commands } from "@/lib/bindings";
import { PROJECTS_KEY } from "@/lib/project-list-queries";
import { queryClient } from "@/lib/query-client";
import { sessionDigest } from "@/lib/session";

export interface ProjectSearch {
  project: string;
}

// Digest to path, for the addresses made or resolved since the page loaded.
const known = new Map<string, string>();

function randomName(): string {
  return [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The search of the page of the project at `path`.
export async function projectSearch(path: string): Promise<ProjectSearch> {
  for (const [project, known_path] of known) if (known_path === path) return { project };
  // A tab without a session cannot sign in either; its names last as long as the page.
  const project = (await sessionDigest("project address", path)) ?? randomName();
  known.set(project, path);
  return { project };
}

// The path an address names, where this page has met it already.
export function knownProjectPath(project: string): string | undefined {
  return known.get(project);
}

// The path an address names among the projects of the list, or null.
export async function findProjectPath(project: string): Promise<string | null> {
  const found = known.get(project);
  if (found !== undefined) return found;
  const projects = await queryClient.fetchQuery({ queryKey: PROJECTS_KEY, queryFn: commands.environmentProjects });
  for (const { path } of projects) {
    const digest = await sessionDigest("project address", path);
    if (digest === null) return null;
    known.set(digest, path);
    if (digest === project) return path;
  }
  return null;
}
