// The progress of copying a project's files, shown by the backup, copy and
// migration-copy dialogs alike.

import { Progress } from "@/components/ui/progress";
import { FrameFeed, useFrameFeed } from "@/lib/frame-state";
import { useText } from "@/lib/i18n";
import type { FileCopyProgress } from "@/lib/bindings-types";

export type { FileCopyProgress };

// Shown before the first file is reached; the program sends no text for it.
export const COLLECTING_FILES = "Collecting files...";

export type ProgressFeed = FrameFeed<FileCopyProgress, FileCopyProgress>;

// Files are copied in parallel, so progress may arrive out of order.
export function nextProgress(shown: FileCopyProgress, incoming: FileCopyProgress): FileCopyProgress {
  return shown.proceed > incoming.proceed ? shown : incoming;
}

// The program reports every file and folder: the dialog draws the furthest
// report once per frame, however many arrive in between. `feed.push` takes
// the reports.
export function useProgress(initialText: string): ProgressFeed {
  return useFrameFeed<FileCopyProgress, FileCopyProgress>({ total: 1, proceed: 0, last_proceed: initialText }, nextProgress);
}

export function ProgressLines({ feed }: { feed: ProgressFeed }) {
  const progress = feed.use();
  const text = useText("projects:dialog:proceed k/n", { count: progress.proceed, total: progress.total });
  return (
    <>
      <p>{text}</p>
      <Progress value={progress.proceed} max={progress.total} label={text} />
    </>
  );
}

// The file or folder reached last, or `fallback` before the first.
export function LastProceed({ feed, fallback }: { feed: ProgressFeed; fallback: string }) {
  const progress = feed.use();
  return <p className="whitespace-nowrap overflow-hidden text-ellipsis">{progress.last_proceed || fallback}</p>;
}
