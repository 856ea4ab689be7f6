import { describe, expect, it } from "vitest";
// @ts-expect-error a plain script of the build, without types
import { collectLicences, groupLicences } from "../scripts/licenses.mjs";

type Group = { id: string; text: string; packages: { name: string }[] };

describe("licences", () => {
  it("lists a component under each of its licences, one group per licence and text", () => {
    const groups: Group[] = groupLicences([
      { name: "a", version: "1", url: "u", license: "MIT", text: "MIT by A" },
      { name: "b", version: "1", url: "u", license: "(MIT OR Apache-2.0)", text: "MIT by A" },
      { name: "c", version: "1", url: "u", license: "MIT", text: "MIT by C" },
    ]);
    expect(groups.map((g) => [g.id, g.text, g.packages.map((p) => p.name)])).toEqual([
      ["MIT", "MIT by A", ["a", "b"]],
      ["MIT", "MIT by C", ["c"]],
      ["Apache-2.0", "MIT by A", ["b"]],
    ]);
  });

  it("covers the bundled npm packages with their own licence texts", () => {
    const groups: Group[] = collectLicences(process.cwd());
    const names = groups.flatMap((g) => g.packages.map((p) => p.name));
    for (const name of ["react", "@tanstack/react-router", "i18next"]) expect(names).toContain(name);
    expect(names).not.toContain("vitest");
    const react = groups.find((g) => g.packages.some((p) => p.name === "react"))!;
    expect(react.id).toBe("MIT");
    expect(react.text).toMatch(/Permission is hereby granted/);
  });
});
