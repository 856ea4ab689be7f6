// Opening a project in Unity: one open flow at a time for each project (the
// flow itself is in open-unity-flow.tsx).

import { useSyncExternalStore } from "react";
import { parseUnityVersion } from "@/lib/version";

// The projects whose open flow is running. A flow ends only after the program
// has launched the editor (or refused), so a second editor cannot be started
// on the same project while the first one is still starting.
const openingProjects = new Set<string>();
const openingListeners = new Set<() => void>();

function setOpening(projectPath: string, opening: boolean) {
  if (opening) openingProjects.add(projectPath);
  else openingProjects.delete(projectPath);
  for (const listener of [...openingListeners]) listener();
}

export function isOpeningUnity(projectPath: string): boolean {
  return openingProjects.has(projectPath);
}

export function useOpeningUnity(projectPath: string): boolean {
  return useSyncExternalStore(
    (listener) => {
      openingListeners.add(listener);
      return () => openingListeners.delete(listener);
    },
    () => openingProjects.has(projectPath),
  );
}

export const OPEN_UNITY_DELAY_MS = 1000;
export const OPEN_UNITY_REFRESH_MS = 3000;

// Runs the open flow unless one runs for the project already; the button stays
// blocked for at least OPEN_UNITY_DELAY_MS.
export async function openUnityOnce(projectPath: string, run: () => Promise<void>): Promise<boolean> {
  if (openingProjects.has(projectPath)) return false;
  setOpening(projectPath, true);
  const started = Date.now();
  try {
    await run();
  } finally {
    const rest = OPEN_UNITY_DELAY_MS - (Date.now() - started);
    if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    setOpening(projectPath, false);
  }
  return true;
}

// The same version from the other release line: China builds end in "c" and digits.
export function alternativeUnityVersion(version: string): string {
  const parsed = parseUnityVersion(version);
  if (parsed?.chinaIncrement == null) return `${version}c1`;
  return version.replace(/c\d+$/, "");
}
