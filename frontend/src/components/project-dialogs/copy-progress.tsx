// The progress of copying a project's files, shown by the backup, copy and
// migration-copy dialogs alike.

import { Progress } from "@/components/ui/progress";
import { useFrameState } from "@/lib/frame-state";
import { tc } from "@/lib/i18n";

// Shown before the first file is reached; the program sends no text for it.
export const COLLECTING_FILES = "Collecting files...";

export interface FileCopyProgress {
  total: number;
  proceed: number;
  last_proceed: string;
}

// Files are copied in parallel, so progress may arrive out of order.
export function nextProgress(shown: FileCopyProgress, incoming: FileCopyProgress): FileCopyProgress {
  return shown.proceed > incoming.proceed ? shown : incoming;
}

// The program reports every file and folder: the dialog draws the furthest
// report once per frame, however many arrive in between.
export function useProgress(initialText: string) {
  return useFrameState<FileCopyProgress, FileCopyProgress>({ total: 1, proceed: 0, last_proceed: initialText }, nextProgress);
}

export function ProgressLines({ progress }: { progress: FileCopyProgress }) {
  return (
    <>
      <p>{tc("projects:dialog:proceed k/n", { count: progress.proceed, total: progress.total })}</p>
      <Progress value={progress.proceed} max={progress.total} />
    </>
  );
}
