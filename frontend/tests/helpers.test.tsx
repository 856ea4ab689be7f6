import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { compareMajorMinor, compareUnityVersionString, compareVersion, parseUnityVersion, toVersionString } from "@/lib/version";
import { formatDate, formatDateTime, lastModifiedKey } from "@/lib/dates";
import { transitionFor } from "@/components/MainLayout";
import { applyProjectUpdate } from "@/lib/backend-events";
import { logToastKind } from "@/lib/log-toast";
import { applyUpdateProgress, type UpdateState } from "@/components/UpdateDialog";
import { linkify } from "@/components/LinkifiedText";
import { toggleTicked } from "@/components/template-import";
import { validateManageSearch } from "@/router";
import { isFindKey } from "@/lib/hooks";
import { issueReportUrl } from "@/components/ErrorPage";
import { defaultGlobalInfo, readGlobalInfo } from "@/lib/global-info";
import { progressOffset } from "@/components/ui/progress";
import { ReorderableListContextInternal, useReorderableList } from "@/components/ReorderableList";
import type { UiVersion } from "@/lib/bindings-types";

const v = (text: string): UiVersion => {
  const m = /^(\d+)\.(\d+)\.(\d+)(?:-([^+]*))?(?:\+(.*))?$/.exec(text)!;
  return { major: +m[1], minor: +m[2], patch: +m[3], pre: m[4] ?? "", build: m[5] ?? "" };
};

// Each row sorts strictly before the next; items in one row are equal.
function expectOrder<T>(rows: T[][], compare: (a: T, b: T) => number) {
  rows.forEach((row, i) =>
    rows.forEach((other, j) => {
      for (const a of row) for (const b of other) expect(compare(a, b), `${String(a)} vs ${String(b)}`).toBe(Math.sign(i - j));
    }),
  );
}

describe("package versions", () => {
  it("follow Semantic Versioning precedence, ignoring build metadata", () => {
    expectOrder(
      [
        ["0.9.9"],
        ["1.0.0-alpha"],
        ["1.0.0-alpha.1"],
        ["1.0.0-alpha.beta"],
        ["1.0.0-beta"],
        ["1.0.0-beta.2"],
        ["1.0.0-beta.11"],
        ["1.0.0-rc.1"],
        ["1.0.0", "1.0.0+a", "1.0.0+b"],
        ["1.0.1-0"],
        ["1.10.0"],
        ["2.0.0-99999999999999999999"],
        ["2.0.0-100000000000000000000"],
      ].map((row) => row.map(v)),
      compareVersion,
    );
  });

  // Plain versions with small parts share their texts; the others are printed each time.
  it.each(["1.2.3", "1.2.3-rc.1", "1.2.3+build.5", "1.2.3-x+y", "0.0.0", "1023.1023.1023", "1024.0.1", "1.2048.3", "20240101.0.0"])(
    "prints %s back, twice",
    (text) => {
      expect(toVersionString(v(text))).toBe(text);
      expect(toVersionString(v(text))).toBe(text);
    },
  );
});

describe("Unity versions", () => {
  it.each([
    ["2022.3.22f1", { major: 2022, minor: 3, patch: 22, channel: "f", increment: 1, chinaIncrement: null }],
    ["2022.3.22f1c1", { major: 2022, minor: 3, patch: 22, channel: "f", increment: 1, chinaIncrement: 1 }],
    ["2019.4.31", { major: 2019, minor: 4, patch: 31, channel: "f", increment: 1, chinaIncrement: null }],
    ["2022.3", null],
    ["2022.3.22f", null],
    ["2022.3.22q1", null],
    [" 2022.3.22f1", null],
  ])("parses %s", (text, expected) => {
    expect(parseUnityVersion(text)).toEqual(expected);
  });

  it("order by parts, channel a < b < f = c < x < p, then increment; other texts last", () => {
    expectOrder(
      [
        ["2019.4.31f1"],
        ["2022.3.6a1"],
        ["2022.3.6b2"],
        ["2022.3.6f1", "2022.3.6c1", "2022.3.6f1c1"],
        ["2022.3.6f2"],
        ["2022.3.6x1"],
        ["2022.3.6p1"],
        ["2022.3.22f1"],
        ["2023.1.0a1"],
        ["not a version"],
      ],
      compareUnityVersionString,
    );
    expect(compareMajorMinor([2022, 3], [2022, 10])).toBe(-1);
    expect(compareMajorMinor([2023, 1], [2022, 10])).toBe(1);
  });
});

describe("dates in a fixed time zone", () => {
  // The test run sets TZ to Asia/Tokyo (UTC+9, no daylight saving).
  it.each([
    ["2024-01-31T15:05:07Z", "2024-02-01", "2024-02-01 00:05:07"],
    [Date.UTC(99, 0, 1) - 1000 * 3600 * 9, "1999-01-01", "1999-01-01 00:00:00"],
    ["0999-06-01T07:08:09", "0999-06-01", "0999-06-01 07:08:09"],
  ])("%s", (value, date, dateTime) => {
    expect(formatDate(value)).toBe(date);
    expect(formatDateTime(value)).toBe(dateTime);
  });

  it.each([
    [30_000, "general:last modified:moments", undefined],
    [90_000, "general:last modified:minutes", 1],
    [3 * 3_600_000, "general:last modified:hours", 3],
    [8 * 86_400_000, "general:last modified:weeks", 1],
    [45 * 86_400_000, "general:last modified:months", 1],
    [800 * 86_400_000, "general:last modified:years", 2],
    [-90_000, "general:last modified:minutes", -2],
  ])("an age of %d ms reads %s", (age, key, count) => {
    expect(lastModifiedKey(age)).toEqual(count === undefined ? { key } : { key, count });
  });
});

describe("page transitions", () => {
  it.each([
    ["/projects", "/projects/manage", "slide-left"],
    ["/projects/manage", "/projects", "slide-right"],
    ["/projects", "/settings", "fade-in"],
    ["/packages/repositories", "/packages/templates", null],
    ["/log", "/log", null],
  ])("%s to %s", (from, to, transition) => {
    expect(transitionFor(from, to)).toBe(transition);
  });
});

describe("pushed state", () => {
  const entry = { name: "n", last_modified: 0, created_at: 0, favorite: false, is_exists: true, is_valid: null };
  const rows = [
    { ...entry, path: "/a", unity: "2019.4.31f1", project_type: "Avatars", unity_revision: "r1" },
    { ...entry, path: "/b", unity: "2022.3.22f1", project_type: "Worlds", unity_revision: "r2" },
  ];

  it("a refreshed valid project replaces its Unity and type; an invalid one only its flag", () => {
    const valid = { path: "/b", is_valid: true, unity: "2022.3.6f1", project_type: "Avatars", unity_revision: "r3" };
    expect(applyProjectUpdate(rows, valid)![1]).toEqual({ ...rows[1], ...valid });
    const invalid = { ...valid, is_valid: false };
    expect(applyProjectUpdate(rows, invalid)![1]).toEqual({ ...rows[1], is_valid: false });
    expect(applyProjectUpdate(rows, { ...valid, path: "/c" })).toBe(rows);
    expect(applyProjectUpdate(undefined, valid)).toBeUndefined();
  });

  it.each([
    ["Error", null, "error"],
    ["Error", true, "error"],
    ["Error", false, null],
    ["Warn", null, null],
    ["Warn", true, "warning"],
    ["Info", true, null],
    ["Debug", null, null],
  ] as const)("a %s entry with gui_toast %s toasts as %s", (level, guiToast, kind) => {
    expect(logToastKind({ level, gui_toast: guiToast })).toBe(kind);
  });
});

describe("update download", () => {
  const downloading = (downloaded: number, total: number): UpdateState => ({ state: "downloading", downloaded, total });

  it("adds received bytes, estimates an unknown size and stops at the estimate", () => {
    let s = downloading(0, 100);
    s = applyUpdateProgress(s, { type: "DownloadProgress", received: 50_000_000, total: null }, "Linux");
    expect(s).toEqual(downloading(50_000_000, 90_000_000));
    s = applyUpdateProgress(s, { type: "DownloadProgress", received: 60_000_000, total: null }, "Linux");
    expect(s).toEqual(downloading(90_000_000, 90_000_000));
    expect(applyUpdateProgress(downloading(10, 100), { type: "DownloadProgress", received: 5, total: 200 }, "Linux")).toEqual(
      downloading(15, 200),
    );
    const done = applyUpdateProgress(s, { type: "DownloadComplete" }, "Linux");
    expect(done).toEqual({ state: "waitingForRelaunch" });
    expect(applyUpdateProgress(done, { type: "DownloadProgress", received: 1, total: 2 }, "Linux")).toBe(done);
  });

  it.each([
    [undefined, undefined, 100],
    [50, 0, 50],
    [3, 2, 0],
    [1, 4, 75],
  ])("a bar of %s out of %s is shifted by %d%%", (value, max, offset) => {
    expect(progressOffset(value, max)).toBe(offset);
  });

  it("links secure addresses with a path only", () => {
    expect(linkify("see https://example.com/notes/v1.2_(b)?q#x, or https://example.com and http://a.b/c")).toEqual([
      "see ",
      { url: "https://example.com/notes/v1.2_(b)?q#x" },
      ", or https://example.com and http://a.b/c",
    ]);
  });
});

describe("small pieces", () => {
  it("answers ticked duplicates in ticking order", () => {
    let ticked = [0, 1, 2];
    ticked = toggleTicked(ticked, 1);
    ticked = toggleTicked(ticked, 0);
    ticked = toggleTicked(ticked, 1);
    ticked = toggleTicked(ticked, 0);
    expect(ticked).toEqual([2, 1, 0]);
  });

  it.each([
    [{}, { project: "" }],
    [{ project: "0f" }, { project: "0f" }],
    [{ projectPath: "/p" }, { project: "", projectPath: "/p" }],
    [{ projectPath: 12 }, { project: "", projectPath: "12" }],
  ])("reads the manage page's search %j as %j", (search, read) => {
    expect(validateManageSearch(search)).toEqual(read);
  });

  it.each([
    [{ key: "F3", ctrlKey: false, metaKey: false }, "WindowsNT", true],
    [{ key: "f", ctrlKey: true, metaKey: false }, "Linux", true],
    [{ key: "f", ctrlKey: true, metaKey: false }, "Darwin", false],
    [{ key: "f", ctrlKey: false, metaKey: true }, "Darwin", true],
    [{ key: "g", ctrlKey: true, metaKey: false }, "Linux", false],
  ])("find key %j on %s: %s", (event, os, expected) => {
    expect(isFindKey(event, os)).toBe(expected);
  });

  it("reports issues with the system and version", () => {
    const url = new URL(issueReportUrl({ ...defaultGlobalInfo, osInfo: "Debian 12", arch: "x86_64", version: "1.1.10" }));
    expect(url.searchParams.get("os")).toBe("Debian 12 - x86_64");
    expect(url.searchParams.get("version")).toBe("1.1.10 (unknown commit)");
    expect(url.searchParams.get("labels")).toBe("bug,brumo-gui");
  });

  it("applies the start-up information to the document, or leaves it alone", () => {
    const root = document.createElement("html");
    const info = { ...defaultGlobalInfo, language: "ja", theme: "dark" };
    expect(readGlobalInfo({ brumoGlobalInfo: info } as unknown as typeof globalThis, root)).toBe(info);
    expect([root.getAttribute("lang"), root.getAttribute("class")]).toEqual(["ja", "dark"]);
    const untouched = document.createElement("html");
    expect(readGlobalInfo({} as typeof globalThis, untouched)).toEqual(defaultGlobalInfo);
    expect(untouched.getAttribute("class")).toBeNull();
  });
});

describe("reorderable list", () => {
  it("never leaves a list that may not be empty without an item", () => {
    const { result } = renderHook(() => useReorderableList({ defaultValue: "", allowEmpty: false }));
    const first = result.current[ReorderableListContextInternal].list[0];
    expect(result.current.value).toEqual([""]);
    act(() => result.current.remove(first.id));
    const after = result.current[ReorderableListContextInternal].list;
    expect(result.current.value).toEqual([""]);
    expect(after[0].id).not.toBe(first.id);
    act(() => result.current.setList(() => []));
    expect(result.current.value).toEqual([""]);
  });

  it("inserts next to an item, updates in place, swaps and keeps identities", () => {
    const { result } = renderHook(() => useReorderableList({ defaultValue: "", defaultArray: ["a", "b"] }));
    const [a, b] = result.current[ReorderableListContextInternal].list;
    act(() => result.current.add("x", { after: a.id }));
    act(() => result.current.add("y", { before: a.id }));
    expect(result.current.value).toEqual(["y", "a", "x", "b"]);
    act(() => result.current.update(b.id, (old) => old + "!"));
    act(() => result.current[ReorderableListContextInternal].swap(0, 1));
    expect(result.current.value).toEqual(["a", "y", "x", "b!"]);
    expect(result.current[ReorderableListContextInternal].list[3].id).toBe(b.id);
    expect(String(a.id)).toMatch(/^id-\d+$/);
  });
});
