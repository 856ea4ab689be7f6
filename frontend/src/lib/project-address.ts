// The address of a project's page names the project by a name the program
// hands out and keeps while it runs: random, made from nothing of the path.
// A tab that the browser restores after its program has gone asks whoever
// holds the port then for its address, and that one reads the tab's storage
// too, the session's secret included (lib/session.ts): a path, or anything
// computed from it, would let them test guessed paths against it. Only the
// program that gave a name maps it back; a restored tab, whose program has
// gone, finds no project under it and goes back to the list.

import { commands } from "@/lib/bindings";

export interface ProjectSearch {
  project: string;
}

// Name to path, for the addresses made or resolved since the page loaded.
const known = new Map<string, string>();

// The search of the page of the project at `path`.
export async function projectSearch(path: string): Promise<ProjectSearch> {
  for (const [project, knownPath] of known) if (knownPath === path) return { project };
  const project = await commands.projectAddress({ projectPath: path });
  known.set(project, path);
  return { project };
}

// The path an address names, where this page has met it already.
export function knownProjectPath(project: string): string | undefined {
  return known.get(project);
}

// The path an address names in the running program, or null.
export async function findProjectPath(project: string): Promise<string | null> {
  const found = known.get(project);
  if (found !== undefined) return found;
  const path = await commands.projectAtAddress({ address: project });
  if (path !== null) known.set(project, path);
  return path;
}
