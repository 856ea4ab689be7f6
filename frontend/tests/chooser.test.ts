// What the chooser makes of a typed path and of a file type.

import { describe, expect, it } from "vitest";
import { fitsFilter, parentPath, resolveTyped, visibleName } from "@/lib/chooser";

describe("a typed path", () => {
  it.each([
    ["/home/u/Projects", "/home/u/Projects"],
    ["/home/u/Projects/", "/home/u/Projects"],
    ["//home//u/./Projects/../Work", "/home/u/Work"],
    ["Sub/Inner", "/shown/folder/Sub/Inner"],
    ["../Other", "/shown/Other"],
    ["~", "/home/u"],
    ["~/Work", "/home/u/Work"],
    ["~other/Work", "/shown/folder/~other/Work"],
    ["  /padded/path  ", "/padded/path"],
    ["/../../x", "/x"],
  ])("%j names %s", (typed, path) => {
    expect(resolveTyped(typed, "/shown/folder", "/home/u")).toBe(path);
  });

  it.each([
    ["/a/b", "/a"],
    ["/a", "/"],
    ["/", "/"],
  ])("goes up from %s to %s", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });
});

describe("a file type", () => {
  const unityPackage = { name: "Unity Package", patterns: ["*.unitypackage"] };
  it.each([
    ["tool.unitypackage", true],
    ["TOOL.UnityPackage", true],
    ["tool.unitypackage.bak", false],
    ["toolXunitypackage", false],
    [".unitypackage", true],
    ["two\nlines.unitypackage", true],
  ])("%s fits *.unitypackage: %s", (name, fits) => {
    expect(fitsFilter(name, unityPackage)).toBe(fits);
  });

  it("lets everything through without patterns, and any of several", () => {
    expect(fitsFilter("anything", undefined)).toBe(true);
    expect(fitsFilter("a.txt", { name: "Text", patterns: [] })).toBe(true);
    expect(fitsFilter("a(1).md", { name: "Docs", patterns: ["*.txt", "a(?).md"] })).toBe(true);
  });
});

describe("a name as the chooser shows it", () => {
  it.each([
    ["plain name.txt", "plain name.txt"],
    ["  spaces  kept ", "  spaces  kept "],
    ["<b>markup</b>", "<b>markup</b>"],
    ["漢字 😀", "漢字 😀"],
    ["two\nlines\r\tend\u007f", "two<U+000A>lines<U+000D><U+0009>end<U+007F>"],
    ["\u202Etxt.exe", "<U+202E>txt.exe"],
    ["a\u2066b\u2069c\u200f", "a<U+2066>b<U+2069>c<U+200F>"],
  ])("%j is shown as %j", (name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });
});
