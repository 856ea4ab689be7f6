// The progress of copying a project's files, shown by the backup, copy and
// migration-copy dialogs alike.

import { useState } from "react";
import { Progress } from "@/components/ui/progress";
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

export function useProgress(initialText: string) {
  const [progress, setProgress] = useState<FileCopyProgress>({ total: 1, proceed: 0, last_proceed: initialText });
  const onProgress = (incoming: FileCopyProgress) => setProgress((shown) => nextProgress(shown, incoming));
  return [progress, onProgress] as const;
}

export function ProgressLines({ progress }: { progress: FileCopyProgress }) {
  return (
    <>
      <p>{tc("projects:dialog:proceed k/n", { count: progress.proceed, total: progress.total })}</p>
      <Progress value={progress.proceed} max={progress.total} />
    </>
  );
}
