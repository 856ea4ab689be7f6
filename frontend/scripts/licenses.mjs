// The licences of what the program ships, collected when the front end is
// built: the npm packages the page bundles (from the lockfile and their own
// licence files) and the C++ libraries the program links (from the Debian
// packages' copyright files and versions).

import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// The C++ libraries, by the Debian package that documents them.
const NATIVE = [
  ["libboost1.81-dev", "Boost (Asio, Beast, JSON)", "https://www.boost.org/", "BSL-1.0"],
  ["libcurl4-openssl-dev", "curl", "https://curl.se/", "curl"],
  ["libssl-dev", "OpenSSL", "https://www.openssl.org/", "Apache-2.0"],
  ["zlib1g-dev", "zlib", "https://zlib.net/", "Zlib"],
  ["libdeflate-dev", "libdeflate", "https://github.com/ebiggers/libdeflate", "MIT"],
  ["libbrotli-dev", "Brotli", "https://github.com/google/brotli", "MIT"],
  ["libicu-dev", "ICU", "https://icu.unicode.org/", "Unicode-3.0"],
  ["libfmt-dev", "fmt", "https://fmt.dev/", "MIT"],
  ["libgtk-3-dev", "GTK 3", "https://www.gtk.org/", "LGPL-2.1-or-later"],
  ["libwebkit2gtk-4.1-dev", "WebKitGTK", "https://webkitgtk.org/", "LGPL-2.1-or-later"],
];

const NAMES = {
  MIT: "MIT License",
  ISC: "ISC License",
  "0BSD": "BSD Zero Clause License",
  "Apache-2.0": "Apache License 2.0",
  Unlicense: "The Unlicense",
  Zlib: "zlib License",
  "BSL-1.0": "Boost Software License 1.0",
  curl: "curl License",
  "Unicode-3.0": "Unicode License v3",
  "LGPL-2.1-or-later": "GNU Lesser General Public License v2.1 or later",
};

const ORDER = [
  "MIT",
  "Zlib",
  "Apache-2.0",
  "Unicode-3.0",
  "Apache-2.0 WITH LLVM-exception",
  "Unlicense",
  "BSD-2-Clause",
  "MPL-2.0",
  "0BSD",
  "ISC",
  "BSD-3-Clause",
  "CDLA-Permissive-2.0",
  "OFL-1.1",
  "CC-BY-4.0",
];

// "MIT OR Apache-2.0" names two licences; a component under both is listed twice.
export function licenceIds(expression) {
  return String(expression ?? "UNKNOWN")
    .replace(/[()]/g, "")
    .split(/\s+OR\s+/)
    .map((s) => s.trim())
    .filter(Boolean);
}

// One group per licence and text, in first-seen order of licences.
export function groupLicences(components) {
  const groups = new Map();
  for (const c of components) {
    for (const id of licenceIds(c.license)) {
      const key = `${id}\u0000${c.text}`;
      let group = groups.get(key);
      if (!group) groups.set(key, (group = { id, name: NAMES[id] ?? id, text: c.text, packages: [] }));
      group.packages.push({ name: c.name, version: c.version, url: c.url });
    }
  }
  const rank = (id) => (ORDER.includes(id) ? ORDER.indexOf(id) : ORDER.length);
  return [...groups.values()].sort((a, b) => rank(a.id) - rank(b.id) || (a.id === b.id ? 0 : a.id < b.id ? -1 : 1));
}

function licenceFile(dir) {
  if (!existsSync(dir)) return "";
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f));
  return file ? readFileSync(join(dir, file), "utf-8").trim() : "";
}

export function npmComponents(root) {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf-8"));
  const out = [];
  for (const [path, entry] of Object.entries(lock.packages)) {
    if (!path || entry.dev) continue;
    const dir = join(root, path);
    const manifest = existsSync(join(dir, "package.json")) ? JSON.parse(readFileSync(join(dir, "package.json"), "utf-8")) : {};
    const name = manifest.name ?? path.replace(/^.*node_modules\//, "");
    const repo = typeof manifest.repository === "string" ? manifest.repository : manifest.repository?.url;
    const url = manifest.homepage ?? (repo ? repo.replace(/^git\+/, "").replace(/\.git$/, "") : `https://www.npmjs.com/package/${name}`);
    out.push({
      name,
      version: entry.version ?? manifest.version ?? "",
      url,
      license: entry.license ?? manifest.license,
      text: licenceFile(dir) || `${name}: ${entry.license}`,
    });
  }
  return out;
}

// The text of a Debian copyright file's licence paragraph for the component:
// the paragraph of its own files. Where that paragraph only names its licence
// ("License: Expat", or "LGPL-2+ and Expat", and no text under it), the file
// gives each licence's text once, in a paragraph of its own under its name,
// which follows unfolded (the blank that starts each line taken off, a line
// of "." empty).
export function debianLicenceText(copyright, id) {
  const paragraphs = copyright.split(/\n\s*\n/);
  const standalone = (p) => /^License:\s*(\S.*)$/m.test(p) && !/^Files:/m.test(p);
  const own = paragraphs.find((p) => p.startsWith("Files: *"));
  let chosen = own ?? paragraphs.find(standalone) ?? copyright;
  // The licence line of the files' paragraph, when no text follows it.
  const lines = own?.split("\n") ?? [];
  const at = lines.findIndex((line) => line.startsWith("License:"));
  const named = at >= 0 && !/^[ \t]/.test(lines[at + 1] ?? "") ? lines[at].slice("License:".length).trim() : "";
  if (named) {
    const titleOf = (p) =>
      p
        .split("\n", 1)[0]
        .replace(/^License:\s*/, "")
        .trim();
    for (const name of named.split(/\s+(?:and|or)\s+/i)) {
      const text = paragraphs.find((p) => standalone(p) && titleOf(p) === name);
      if (!text) continue;
      const body = text
        .split("\n")
        .slice(1)
        .map((line) => (line.trim() === "." ? "" : line.replace(/^[ \t]/, "")));
      chosen += `\n\n${body.join("\n").trimEnd()}`;
    }
  }
  return chosen.length > 20_000
    ? `${chosen.slice(0, 20_000)}\n…\n(${id}: see the full text in the Debian package's copyright file)`
    : chosen;
}

function nativeComponents() {
  const out = [];
  for (const [pkg, name, url, license] of NATIVE) {
    const file = `/usr/share/doc/${pkg}/copyright`;
    if (!existsSync(file)) continue;
    let version;
    try {
      version = execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf-8" });
    } catch {
      version = "";
    }
    out.push({ name, version, url, license, text: debianLicenceText(readFileSync(file, "utf-8"), license) });
  }
  return out;
}

export function collectLicences(root) {
  return groupLicences([...nativeComponents(), ...npmComponents(root)]);
}
