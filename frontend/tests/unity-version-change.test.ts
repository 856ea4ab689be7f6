import { describe, expect, it } from "vitest";
import type { UiProjectDetails, UiUnityVersions } from "@/lib/bindings-types";
import {
  appendLine,
  changeWarningKey,
  classifyUnityChange,
  MAX_LOG_LINES,
  migrationBanners,
  unityVersionChoices,
} from "@/components/project-dialogs/unity-version-change";

describe("Unity version changes", () => {
  it.each<[string, string, boolean, string, string]>([
    ["2019.4.31f1", "2022.3.22f1", true, "upgradeMajor", "projects:manage:dialog:upgrade major"],
    ["2022.3.6f1", "2021.3.0f1", false, "downgradeMajor", "projects:manage:dialog:downgrade major"],
    ["2022.3.22f1c1", "2022.3.22f1", false, "changeChina", "projects:manage:dialog:changing china releases"],
    ["2022.3.6f1", "2022.3.30f1", true, "upgradePatchOrMinor", "projects:manage:dialog:upgrade minor ziruro unsupported"],
    ["2022.3.22f1", "2022.3.6f1", true, "downgradePatchOrMinor", "projects:manage:dialog:downgrade minor"],
    ["2022.3.22f1", "2022.3.6f1", false, "downgradePatchOrMinor", "projects:manage:dialog:downgrade minor"],
    ["2022.3.22f1", "2022.3.10f1", true, "downgradePatchOrMinor", "projects:manage:dialog:downgrade minor ziruro unsupported"],
  ])("%s to %s (ZIRuro %s): %s", (from, to, vur, kind, warning) => {
    const change = classifyUnityChange(from, to, vur)!;
    expect(change.kind).toBe(kind);
    expect(changeWarningKey(change)).toBe(warning);
  });

  it("cannot classify an unknown version", () => {
    expect(classifyUnityChange("unknown", "2022.3.22f1", false)).toBeNull();
  });

  it("offers installed versions highest first, supported ones grouped for ZIRuro projects", () => {
    const versions = (list: string[]): UiUnityVersions => ({
      unity_paths: list.map((v, i) => [`/u/${i}`, v, false]),
      recommended_version: "2022.3.22f1",
      install_recommended_version_link: "unityhub://2022.3.22f1/x",
    });
    expect(unityVersionChoices(versions(["2022.3.22f1", "2021.3.5f1", "2022.3.6f1", "2022.3.22f1"]), true)).toEqual([
      ["2022.3.22f1", "2022.3.6f1"],
      ["2021.3.5f1"],
    ]);
    expect(unityVersionChoices(versions(["2021.3.5f1", "2023.1.0f1"]), true)).toEqual([[], ["2023.1.0f1", "2021.3.5f1"]]);
    expect(unityVersionChoices(versions(["2022.3.6f1", "2023.1.0f1"]), false)).toEqual([["2023.1.0f1", "2022.3.6f1"], []]);
  });

  it("suggests migrations for ZIRuro projects only", () => {
    const details = (unity_str: string): UiProjectDetails => {
      const [major, minor] = unity_str.split(".").map(Number);
      return { unity: [major, minor], unity_str, unity_revision: null, installed_packages: [], should_resolve: false };
    };
    const versions: UiUnityVersions = { unity_paths: [], recommended_version: "2022.3.22f1", install_recommended_version_link: "" };
    const banners = (v: string, ziruro = true) =>
      migrationBanners(details(v), versions, ziruro).map((b) => [b.key.split(":").pop(), b.version, b.mayUseChinaVariant]);
    expect(banners("2022.3.6f1")).toEqual([["suggest unity patch migration", "2022.3.22f1", true]]);
    expect(banners("2022.3.22f1")).toEqual([]);
    expect(banners("2022.3.30f1")).toEqual([]);
    expect(banners("2019.4.31f1")).toEqual([["suggest unity migration", "2022.3.22f1", true]]);
    expect(banners("2022.3.22f1c1")).toEqual([["suggest unity china to international migration", "2022.3.22f1", false]]);
    expect(banners("2019.4.31f1", false)).toEqual([]);
    expect(migrationBanners(details("2019.4.31f1"), undefined, true)).toEqual([]);
  });

  it("keeps the newest output lines, one past the limit", () => {
    let lines: [number, string][] = [];
    for (let n = 1; n <= MAX_LOG_LINES + 5; n++) lines = appendLine(lines, [n, `line ${n}`]);
    expect(lines.length).toBe(MAX_LOG_LINES + 1);
    expect(lines[0][0]).toBe(5);
    expect(lines[lines.length - 1][0]).toBe(MAX_LOG_LINES + 5);
  });
});
