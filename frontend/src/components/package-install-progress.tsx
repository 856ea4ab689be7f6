// How far the packages being put into a project got: the whole (bytes of
// bytes and the time left, when they can be known), each package when
// several come at once, and the Cancel that stops the work. Shown by the
// change flow, project creation and the migrations, from a watch they start
// before they send their command.

import { useEffect, useId, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Card } from "@/components/ui/card";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import type { PackageInstallState } from "@/lib/bindings-types";
import { tc, useLanguage, useText } from "@/lib/i18n";
import { formatBytes, formatDuration, InstallWatch, isWorkedHere, summarise, type InstallView } from "@/lib/package-install-progress";

function useInstallView(watch: InstallWatch) {
  return useSyncExternalStore(watch.subscribe, watch.get);
}

const STEP_KEYS = {
  Waiting: "projects:manage:progress:waiting",
  Installing: "projects:manage:progress:installing",
  Done: "projects:manage:progress:done",
} as const;

function PackageLine({ pkg, language }: { pkg: PackageInstallState; language: string }) {
  const name = pkg.display_name?.trim() || pkg.name;
  const label = useText("projects:manage:progress:package", { name });
  const status =
    pkg.step === "Downloading"
      ? pkg.total === null
        ? formatBytes(pkg.received, language)
        : tc("projects:manage:progress:bytes of total", {
            received: formatBytes(pkg.received, language),
            total: formatBytes(pkg.total, language),
          })
      : tc(STEP_KEYS[pkg.step]);
  const value = pkg.step === "Done" || pkg.step === "Installing" ? 1 : pkg.total ? pkg.received / pkg.total : 0;
  return (
    <li className="flex flex-col gap-1" data-package={pkg.name}>
      <div className="flex items-baseline gap-2 min-w-0">
        <span className="grow min-w-0 truncate" title={`${name} ${pkg.version}`}>
          {name} <span className="text-muted-foreground">{pkg.version}</span>
        </span>
        <span className="shrink-0 text-sm text-muted-foreground tabular-nums">{status}</span>
      </div>
      <Progress className="h-1.5" value={value} max={1} label={label} />
    </li>
  );
}

export function PackageInstallProgressView({ watch }: { watch: InstallWatch }) {
  const { progress, secondsLeft } = useInstallView(watch);
  const language = useLanguage();
  const overallLabel = useText("projects:manage:progress:all packages");
  const listLabel = useText("projects:manage:progress:packages");
  const summary = summarise(progress);
  const packages = progress?.packages ?? [];
  const bytes =
    summary.total !== null && summary.total > 0
      ? tc("projects:manage:progress:bytes of total", {
          received: formatBytes(summary.received, language),
          total: formatBytes(summary.total, language),
        })
      : summary.received > 0
        ? formatBytes(summary.received, language)
        : null;
  return (
    <div className="flex flex-col gap-2 min-h-0">
      <Progress value={summary.fraction} max={1} label={overallLabel} />
      <p className="flex flex-wrap gap-x-4 text-sm tabular-nums" aria-live="polite">
        {summary.count > 0 && <span>{tc("projects:manage:progress:packages done", { done: summary.done, count: summary.count })}</span>}
        {bytes && <span>{bytes}</span>}
        {summary.downloading && secondsLeft !== null && (
          <span>{tc("projects:manage:progress:time left", { time: formatDuration(secondsLeft, language) })}</span>
        )}
      </p>
      {packages.length > 1 && (
        <ul className="mt-1 flex flex-col gap-2 overflow-y-auto max-h-[40vh]" aria-label={listLabel}>
          {packages.map((pkg) => (
            <PackageLine key={`${pkg.name}@${pkg.version}`} pkg={pkg} language={language} />
          ))}
        </ul>
      )}
    </div>
  );
}

// The progress (after `intro`) once the program lists packages to put in: a
// creation or a migration does other work first, and a change that only
// removes packages puts none in.
export function PackageInstallProgressWhenListed({ watch, intro }: { watch: InstallWatch; intro?: ReactNode }) {
  const { progress } = useInstallView(watch);
  if (!progress || progress.packages.length === 0) return null;
  return (
    <>
      {intro}
      <PackageInstallProgressView watch={watch} />
    </>
  );
}

// Enabled once the program has reported the work, so that a cancel reaches it.
export function InstallCancelButton({ watch }: { watch: InstallWatch }) {
  const { canCancel, cancelling } = useInstallView(watch);
  return (
    <Button disabled={!canCancel} onClick={() => void watch.cancel()}>
      {cancelling ? tc("projects:manage:button:cancelling") : tc("general:button:cancel")}
    </Button>
  );
}

const NO_WORK: InstallView = { progress: null, secondsLeft: null, canCancel: false, cancelling: false };
const noSubscription = () => () => {};
const noWork = () => NO_WORK;

// The work that another page (a tab, the window) runs on `projectPath`, as a
// page showing the project hears of it: `running` while it runs, and
// `onEnd` once it has ended.
export function useWorkElsewhere(projectPath: string, onEnd: () => void): { watch: InstallWatch | null; running: boolean } {
  const [watch, setWatch] = useState<InstallWatch | null>(null);
  useEffect(() => {
    const kept = new InstallWatch(projectPath);
    let live = true;
    void kept.start().then(() => {
      if (live) setWatch(kept);
      else kept.stop();
    });
    return () => {
      live = false;
      kept.stop();
      setWatch(null);
    };
  }, [projectPath]);
  const { progress } = useSyncExternalStore(watch?.subscribe ?? noSubscription, watch?.get ?? noWork);
  const running = progress?.running === true && !isWorkedHere(projectPath);
  const wasRunning = useRef(false);
  const endRef = useRef(onEnd);
  endRef.current = onEnd;
  useEffect(() => {
    if (wasRunning.current && !running) endRef.current();
    wasRunning.current = running;
  }, [running]);
  return { watch, running };
}

// What a page showing a project says while another page changes its
// packages: how far that got, and the Cancel that stops it.
export function WorkElsewhereNote({ watch }: { watch: InstallWatch }) {
  const titleId = useId();
  return (
    <Card className="shrink-0 p-3 flex flex-col gap-2" role="region" aria-labelledby={titleId}>
      <div className="flex items-center gap-2">
        <p className="grow" id={titleId}>
          {tc("projects:manage:progress:changed elsewhere")}
        </p>
        <InstallCancelButton watch={watch} />
      </div>
      <PackageInstallProgressWhenListed watch={watch} />
    </Card>
  );
}
