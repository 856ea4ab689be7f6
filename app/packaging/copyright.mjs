// Writes the package's copyright file in Debian's machine-readable format:
// QUELB's own files, then each npm package the front end bundles into the
// program, with the licence text it ships (frontend/scripts/licenses.mjs
// reads them, as for the program's licences page). The C++ libraries are not
// listed: the program links them from their own Debian packages.
//   node copyright.mjs <output> <homepage>

import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { licenceIds, npmComponents } from "../../frontend/scripts/licenses.mjs";

const [output, homepage] = process.argv.slice(2);
const frontend = join(dirname(fileURLToPath(import.meta.url)), "../../frontend");

// A field's further lines: each indented by one blank, an empty line written ".".
const continued = (text) =>
  text
    .replace(/\r/g, "")
    .split("\n")
    .map((line) => (line.trim() === "" ? " ." : ` ${line.replace(/\s+$/, "")}`))
    .join("\n");

// The copyright lines of a licence text (not its clauses about the notice).
function holders(text, name) {
  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => /^(copyright\s*(\(c\)|©)?\s*[0-9]|\(c\)\s*[0-9]|©\s*[0-9])/i.test(line))
    .map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, "").replace(/^(\(c\)|©)\s*/, ""));
  return lines.length > 0 ? [...new Set(lines)].join("\n") : `the authors of ${name}`;
}

const paragraphs = [
  [
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "Upstream-Name: QUELB",
    `Upstream-Contact: The QUELB developers <${homepage}issues>`,
    `Source: ${homepage}`,
  ].join("\n"),
  [
    "Files: *",
    "Copyright: The QUELB developers",
    "License: LicenseRef-proprietary",
    " QUELB has no public licence: its developers keep all rights to it.",
  ].join("\n"),
];

// Names whose text no package carries get one standalone paragraph each.
const bare = new Set();
for (const c of npmComponents(frontend).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
  const ids = licenceIds(c.license);
  const license = ids.join(" or ");
  const hasText = !c.text.startsWith(`${c.name}: `);
  const lines = [
    `Files: frontend/node_modules/${c.name}/*`,
    `Copyright: ${continued(holders(c.text, c.name)).slice(1)}`,
    `License: ${license}`,
  ];
  if (hasText && ids.length === 1) lines.push(continued(c.text));
  else for (const id of ids) bare.add(id);
  if (hasText && ids.length > 1) lines.push(`Comment:\n${continued(c.text)}`);
  paragraphs.push(lines.join("\n"));
}
for (const id of bare) {
  paragraphs.push(`License: ${id}\n See the licence's text at https://spdx.org/licenses/${id}.html`);
}

writeFileSync(output, `${paragraphs.join("\n\n")}\n`);
