import { describe, expect, it } from "vitest";
import { collectLicences, debianLicenceText, groupLicences } from "../scripts/licenses.mjs";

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

  // A Debian copyright file names the licence of its files and gives the
  // text once, in a paragraph of the licence's own, folded.
  const COPYRIGHT = [
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "",
    "Files: *",
    "Copyright: 2016 Someone",
    "License: Expat and Zlib",
    "",
    "Files: debian/*",
    "License: GPL-2+",
    "",
    "License: GPL-2+",
    " Not this one.",
    "",
    "License: Expat",
    " Permission is hereby granted,",
    " free of charge.",
    " .",
    " THE SOFTWARE IS PROVIDED AS IS.",
    "",
    "License: Zlib",
    " This software is provided 'as-is'.",
    "",
  ].join("\n");

  it.each([
    [
      "the licences its files name, each text unfolded after the files' paragraph",
      COPYRIGHT,
      "Files: *\nCopyright: 2016 Someone\nLicense: Expat and Zlib\n\nPermission is hereby granted,\nfree of charge.\n\nTHE SOFTWARE IS PROVIDED AS IS.\n\nThis software is provided 'as-is'.",
    ],
    [
      "a text given under the files' own licence line as it stands",
      "Files: *\nCopyright: 2020 Someone\nLicense: MIT\n Permission is granted.\n\nLicense: MIT\n Another text.\n",
      "Files: *\nCopyright: 2020 Someone\nLicense: MIT\n Permission is granted.",
    ],
  ])("shows %s", (_, copyright, text) => {
    expect(debianLicenceText(copyright, "MIT")).toBe(text);
  });
});
