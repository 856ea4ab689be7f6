// How far the packages a command puts into a project got, as the program
// reports it ("package-install-progress"): what a progress view shows of it,
// and how long the rest will take at the pace of the last seconds.

import type { CancelledCommandError, PackageInstallCancel, PackageInstallProgress, PackageInstallState } from "@/lib/bindings-types";
import { CANCELLED } from "@/lib/call-async-command";
import { emit, listen, type UnlistenFn } from "@/lib/events";

export const INSTALL_PROGRESS_EVENT = "package-install-progress";
export const INSTALL_CANCEL_EVENT = "package-install-cancel";

export interface InstallSummary {
  // Packages installed, of all the command puts in.
  done: number;
  count: number;
  // Bytes downloaded so far, and of how many, when every download under way
  // or finished declared its length; null total otherwise.
  received: number;
  total: number | null;
  // Whether any package is downloading now.
  downloading: boolean;
  // 0 to 1, the share of the work done (see workDone).
  fraction: number;
}

// A package's own share of the work done, 0 to 1. Installing counts as
// nearly done: extracting takes seconds where a download can take minutes.
function packageFraction(p: PackageInstallState): number {
  switch (p.step) {
    case "Done":
      return 1;
    case "Installing":
      return 0.95;
    case "Downloading":
      return p.total ? 0.95 * Math.min(1, p.received / p.total) : 0;
    default:
      return 0;
  }
}

// A package that downloaded (or is downloading) has received bytes or
// declared a length; one from the cache or a folder has neither.
const downloaded = (p: PackageInstallState) => p.received > 0 || p.total !== null;

// The share of the downloads' work that is done when the downloads decide it.
const DOWNLOADS_SHARE = 0.95;

// How much of the work is done, 0 to 1. Where anything downloads, the
// downloads take the time: the bar follows their bytes, as the bytes of the
// whole shown beside it do, and the packages put in fill only the last
// twentieth. A package from the cache or a folder has no bytes and adds no
// more than its part of that twentieth, however many of them are done.
// Where a length is not known (a server that declared none), the downloads
// count alike, each done once it is past downloading. A package still
// waiting has told nothing yet: it adds to the whole once its download
// begins, or, if it comes from the cache, only to the twentieth. Where
// nothing downloads, putting the packages in is the whole work, and each
// package counts alike.
function workDone(packages: PackageInstallState[]): number {
  if (packages.length === 0) return 0;
  const downloads = packages.filter(downloaded);
  if (downloads.length === 0) return packages.reduce((sum, p) => sum + packageFraction(p), 0) / packages.length;
  // A download past its step has all its bytes, whatever its count says.
  const ended = (p: PackageInstallState) => p.step === "Installing" || p.step === "Done";
  let bytes: number;
  if (downloads.every((p) => p.total !== null)) {
    let received = 0;
    let total = 0;
    for (const p of downloads) {
      const length = p.total ?? 0;
      received += ended(p) ? length : Math.min(p.received, length);
      total += length;
    }
    bytes = total > 0 ? received / total : downloads.filter(ended).length / downloads.length;
  } else {
    bytes = downloads.filter(ended).length / downloads.length;
  }
  const done = packages.filter((p) => p.step === "Done").length / packages.length;
  return DOWNLOADS_SHARE * bytes + (1 - DOWNLOADS_SHARE) * done;
}

export function summarise(progress: PackageInstallProgress | null): InstallSummary {
  const packages = progress?.packages ?? [];
  let received = 0;
  let total: number | null = 0;
  for (const p of packages) {
    if (!downloaded(p)) continue;
    received += p.received;
    total = total === null || p.total === null ? null : total + p.total;
  }
  return {
    done: packages.filter((p) => p.step === "Done").length,
    count: packages.length,
    received,
    total: received > 0 || packages.some(downloaded) ? total : null,
    downloading: packages.some((p) => p.step === "Downloading"),
    fraction: workDone(packages),
  };
}

// The bytes still to come of the downloads that declared their length, or
// null while one under way did not (its rest cannot be known).
export function bytesLeft(progress: PackageInstallProgress | null): number | null {
  let left = 0;
  for (const p of progress?.packages ?? []) {
    if (p.step !== "Downloading") continue;
    if (p.total === null) return null;
    left += Math.max(0, p.total - p.received);
  }
  return left;
}

// The pace of the downloads over the last `windowMs`, from the byte counts
// seen at given times. Counts of one progress only grow; a count that falls
// (another operation's report) starts the measure again.
export class DownloadPace {
  private samples: { at: number; received: number }[] = [];

  constructor(private readonly windowMs = 5000) {}

  add(at: number, received: number): void {
    const last = this.samples.at(-1);
    if (last && received < last.received) this.samples = [];
    this.samples.push({ at, received });
    while (this.samples.length > 2 && at - this.samples[1].at >= this.windowMs) this.samples.shift();
  }

  // Bytes a second, or null before there is a second's worth to go by.
  bytesPerSecond(): number | null {
    const first = this.samples[0];
    const last = this.samples.at(-1);
    if (!first || !last || last.at - first.at < 1000) return null;
    return (last.received - first.received) / ((last.at - first.at) / 1000);
  }
}

// Seconds until the downloads are done at `bytesPerSecond`, rounded up; null
// when that cannot be known (a length not declared, no pace yet, a stall).
export function secondsLeft(left: number | null, bytesPerSecond: number | null): number | null {
  if (left === null || bytesPerSecond === null || bytesPerSecond <= 0) return null;
  return Math.max(1, Math.ceil(left / bytesPerSecond));
}

// "57 MB", "12.3 MB", "880 kB" in the language's own way of writing numbers.
export function formatBytes(bytes: number, language: string): string {
  const units = ["byte", "kilobyte", "megabyte", "gigabyte"] as const;
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return new Intl.NumberFormat(intlLocale(language), {
    style: "unit",
    unit: units[unit],
    unitDisplay: unit === 0 ? "long" : "short",
    maximumFractionDigits: unit === 0 || value >= 100 ? 0 : 1,
    minimumFractionDigits: unit === 0 || value >= 100 ? 0 : 1,
  }).format(value);
}

// "45 seconds", "3 minutes", "1 hour 5 minutes", in the language's words.
export function formatDuration(seconds: number, language: string): string {
  const locale = intlLocale(language);
  const part = (value: number, unit: "second" | "minute" | "hour") =>
    new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long" }).format(value);
  if (seconds < 60) return part(seconds, "second");
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return part(minutes, "minute");
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? part(hours, "hour") : `${part(hours, "hour")} ${part(rest, "minute")}`;
}

// The language codes of the translation tables as Intl knows them.
function intlLocale(language: string): string {
  if (language === "zh_hans") return "zh-Hans";
  if (language === "zh_hant") return "zh-Hant";
  return language;
}

const CANCELLED_MESSAGE: CancelledCommandError["message"] = "operation cancelled";

// Whether a command's failure is the answer to a cancel: its work stopped and
// left the project as it was.
export function isCancelledError(error: unknown): error is CancelledCommandError {
  if (typeof error !== "object" || error === null) return false;
  const { type, message } = error as { type?: unknown; message?: unknown };
  return type === "Unrecoverable" && message === CANCELLED_MESSAGE;
}

export interface InstallView {
  progress: PackageInstallProgress | null;
  secondsLeft: number | null;
  // A Cancel can reach the work: the program reported it, it runs, and no
  // cancel was sent yet.
  canCancel: boolean;
  cancelling: boolean;
}

// The reports of the work on one project, followed from before the command
// that does it is sent (the program's first report comes at once), until
// `stop`.
export class InstallWatch {
  private view: InstallView = { progress: null, secondsLeft: null, canCancel: false, cancelling: false };
  private readonly subscribers = new Set<() => void>();
  private readonly pace = new DownloadPace();
  private unlisten: UnlistenFn | null = null;

  constructor(
    readonly projectPath: string,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // Subscribes; the watch hears every report sent once this has resolved.
  async start(): Promise<this> {
    this.unlisten = await listen<PackageInstallProgress>(INSTALL_PROGRESS_EVENT, (e) => this.take(e.payload));
    return this;
  }

  take(progress: PackageInstallProgress): void {
    if (progress.project_path !== this.projectPath) return;
    this.pace.add(this.now(), summarise(progress).received);
    // A watch kept by a page hears one piece of work after another: a cancel
    // sent to one is not that of the next.
    const cancelling = this.view.cancelling && this.view.progress?.running === true;
    this.update({
      progress,
      secondsLeft: secondsLeft(bytesLeft(progress), this.pace.bytesPerSecond()),
      canCancel: progress.running && !cancelling,
      cancelling,
    });
  }

  // Asks the program to stop the work; it answers the command as cancelled
  // unless the work was done already.
  async cancel(): Promise<void> {
    if (!this.view.canCancel) return;
    this.update({ ...this.view, canCancel: false, cancelling: true });
    const payload: PackageInstallCancel = { project_path: this.projectPath };
    await emit(INSTALL_CANCEL_EVENT, payload);
  }

  get = (): InstallView => this.view;

  subscribe = (subscriber: () => void): (() => void) => {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  };

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  private update(view: InstallView): void {
    this.view = view;
    for (const s of [...this.subscribers]) s();
  }
}

export function watchPackageInstall(projectPath: string): Promise<InstallWatch> {
  return new InstallWatch(projectPath).start();
}

// The projects this document's own commands put packages into now, each
// with the number of such commands: their progress is shown where they were
// started, and another page on the project shows it only for work of others.
const workedHere = new Map<string, number>();

export function isWorkedHere(projectPath: string): boolean {
  return workedHere.has(projectPath);
}

// Runs the command that puts packages into `projectPath` while `show` shows
// the watch of its progress: its value, or CANCELLED when a user's cancel
// stopped it, from this page or another one showing the project.
export async function runWatched<T>(
  projectPath: string,
  show: (watch: InstallWatch) => void,
  run: () => Promise<T>,
): Promise<T | typeof CANCELLED> {
  workedHere.set(projectPath, (workedHere.get(projectPath) ?? 0) + 1);
  try {
    const watch = await watchPackageInstall(projectPath);
    try {
      show(watch);
      return await run();
    } catch (error) {
      if (isCancelledError(error)) return CANCELLED;
      throw error;
    } finally {
      watch.stop();
    }
  } finally {
    const left = (workedHere.get(projectPath) ?? 1) - 1;
    if (left > 0) workedHere.set(projectPath, left);
    else workedHere.delete(projectPath);
  }
}
