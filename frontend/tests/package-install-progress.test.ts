import { describe, expect, it } from "vitest";
import type { PackageInstallProgress, PackageInstallState } from "@/lib/bindings-types";
import {
  bytesLeft,
  DownloadPace,
  formatBytes,
  formatDuration,
  InstallWatch,
  isCancelledError,
  secondsLeft,
  summarise,
} from "@/lib/package-install-progress";

const pkg = (step: PackageInstallState["step"], received = 0, total: number | null = null): PackageInstallState => ({
  name: `com.${step.toLowerCase()}.${received}`,
  display_name: null,
  version: "1.0.0",
  step,
  received,
  total,
});
const progress = (packages: PackageInstallState[], running = true, project_path = "/p"): PackageInstallProgress => ({
  project_path,
  running,
  packages,
});

describe("summarise", () => {
  const rows: [string, PackageInstallState[], Partial<ReturnType<typeof summarise>>][] = [
    ["nothing heard yet", [], { done: 0, count: 0, received: 0, total: null, downloading: false, fraction: 0 }],
    ["all waiting", [pkg("Waiting"), pkg("Waiting")], { done: 0, count: 2, total: null, fraction: 0 }],
    [
      "two downloads of known length",
      [pkg("Downloading", 10, 40), pkg("Downloading", 30, 60)],
      { received: 40, total: 100, downloading: true },
    ],
    [
      "one download of unknown length hides the total",
      [pkg("Downloading", 10, 40), pkg("Downloading", 5, null)],
      { received: 15, total: null },
    ],
    [
      "a finished download still counts its bytes, a cached package none",
      [pkg("Done", 40, 40), pkg("Installing"), pkg("Downloading", 0, 60)],
      { done: 1, received: 40, total: 100, downloading: true },
    ],
    ["all done", [pkg("Done", 40, 40), pkg("Done")], { done: 2, count: 2, fraction: 1, downloading: false }],
  ];
  it.each(rows)("%s", (_, packages, expected) => {
    expect(summarise(progress(packages))).toMatchObject(expected);
  });

  // The bar and the bytes beside it tell the same: packages from the cache
  // (no bytes) or done early do not carry the bar ahead of the downloads.
  it.each<[string, PackageInstallState[], number]>([
    [
      "five cached packages done, one download under half-way",
      [...Array.from({ length: 5 }, () => pkg("Done")), pkg("Downloading", 7_200_000, 15_200_000)],
      7_200_000 / 15_200_000,
    ],
    [
      "three small downloads done, a big one barely begun",
      [pkg("Done", 100, 100), pkg("Done", 100, 100), pkg("Done", 100, 100), pkg("Downloading", 52_600, 1_400_000)],
      (300 + 52_600) / (300 + 1_400_000),
    ],
    ["two downloads of known length", [pkg("Downloading", 10, 40), pkg("Downloading", 30, 60)], 0.4],
    // Bytes that come past a declared length do not carry the bar past its end.
    ["a download past its declared length", [pkg("Downloading", 80, 40), pkg("Downloading", 0, 40)], 0.5],
  ])("follows the bytes: %s", (_, packages, bytes) => {
    expect(Math.abs(summarise(progress(packages)).fraction - bytes)).toBeLessThan(0.05);
  });

  it.each<[string, PackageInstallState[], number]>([
    // Nothing downloads: putting the packages in is the whole work.
    ["every package from the cache", [pkg("Done"), pkg("Installing"), pkg("Waiting")], (1 + 0.95) / 3],
    // No length to go by: each download counts alike, by whether it ended.
    ["downloads of unknown length", [pkg("Installing", 50, null), pkg("Downloading", 10, null)], 0.5],
  ])("without lengths to go by: %s", (_, packages, fraction) => {
    expect(summarise(progress(packages)).fraction).toBeCloseTo(fraction, 1);
  });

  it("moves the whole forward as the bytes of one package arrive, and never past the end before it", () => {
    const fractions = [0, 20, 40].map((received) => summarise(progress([pkg("Downloading", received, 40), pkg("Waiting")])).fraction);
    expect(fractions).toEqual([...fractions].sort((a, b) => a - b));
    expect(fractions[2]).toBeLessThan(1);
    expect(summarise(progress([pkg("Done"), pkg("Done")])).fraction).toBe(1);
  });
});

describe("time left", () => {
  it("counts only the rest of downloads under way, and gives up on one of unknown length", () => {
    expect(bytesLeft(progress([pkg("Downloading", 10, 40), pkg("Done", 5, 5), pkg("Waiting")]))).toBe(30);
    expect(bytesLeft(progress([pkg("Downloading", 10, 40), pkg("Downloading", 1, null)]))).toBeNull();
  });

  it("goes by the pace of the last seconds, once there is a second's worth", () => {
    const pace = new DownloadPace(5000);
    pace.add(0, 0);
    pace.add(500, 500_000);
    expect(pace.bytesPerSecond()).toBeNull();
    pace.add(1000, 1_000_000);
    expect(pace.bytesPerSecond()).toBe(1_000_000);
    // A stall for the last five seconds: only those count.
    for (let at = 2000; at <= 8000; at += 1000) pace.add(at, 1_000_000);
    expect(pace.bytesPerSecond()).toBe(0);
    // A count that falls is another download's: the measure starts again.
    pace.add(9000, 10);
    expect(pace.bytesPerSecond()).toBeNull();
  });

  it.each([
    [57_000_000, 1_000_000, 57],
    [1, 1_000_000, 1],
    [100, 0, null],
    [null, 1_000_000, null],
    [100, null, null],
  ])("%s bytes at %s a second: %s seconds", (left, pace, expected) => {
    expect(secondsLeft(left, pace)).toBe(expected);
  });
});

describe("formats", () => {
  it.each([
    ["en", 0, "0 bytes"],
    ["en", 880_000, "880 kB"],
    ["en", 12_345_678, "12.3 MB"],
    ["en", 57_000_000, "57.0 MB"],
    ["en", 570_000_000, "570 MB"],
    ["de", 12_345_678, "12,3 MB"],
    ["en", 2_500_000_000, "2.5 GB"],
  ])("%s: %s bytes as %s", (language, bytes, text) => {
    expect(formatBytes(bytes, language).replace(/\u00a0/g, " ")).toBe(text);
  });

  it.each([
    ["en", 45, "45 seconds"],
    ["en", 90, "2 minutes"],
    ["en", 3900, "1 hour 5 minutes"],
    ["de", 45, "45 Sekunden"],
    ["ja", 45, "45 秒"],
  ])("%s: %s seconds as %s", (language, seconds, text) => {
    expect(formatDuration(seconds, language).replace(/\u00a0/g, " ")).toBe(text);
  });
});

describe("the watch of one project", () => {
  it("follows its own project's reports only, and can cancel while the work runs", () => {
    let now = 0;
    const watch = new InstallWatch("/p", () => now);
    expect(watch.get().canCancel).toBe(false);
    watch.take(progress([pkg("Downloading", 0, 100)], true, "/other"));
    expect(watch.get().progress).toBeNull();
    watch.take(progress([pkg("Downloading", 0, 100)]));
    expect(watch.get().canCancel).toBe(true);
    now = 2000;
    watch.take(progress([pkg("Downloading", 40, 100)]));
    expect(watch.get().secondsLeft).toBe(3);
    watch.take(progress([pkg("Done", 100, 100)], false));
    expect(watch.get().canCancel).toBe(false);
  });

  it("knows the answer of a cancelled command from a failure", () => {
    expect(isCancelledError({ type: "Unrecoverable", message: "operation cancelled" })).toBe(true);
    expect(isCancelledError({ type: "Unrecoverable", message: "Aborted" })).toBe(false);
    expect(isCancelledError("operation cancelled")).toBe(false);
    expect(isCancelledError(null)).toBe(false);
  });
});
