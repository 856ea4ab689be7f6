#!/usr/bin/env node
// Runs clang-tidy (the checks of .clang-tidy) over our own C++ sources, as the default build compiles them, run by
// `make test` as cpp_tidy_check. It reads the build's compile database: each source of the clone, and each batch
// of the test programs' unity build (a list of our test sources), is one translation unit; generated sources are
// left out. A finding is reported once, at its place in our sources or headers, wherever it was included from.
//
// Each unit's result is kept under its key: a hash of clang-tidy's version, .clang-tidy, the unit's compile command
// and the text of every file the build recorded that it reads (ninja's dependency log), with the clone's and the
// build's own folders written the same in every clone (the batches of the unity build name their sources by
// absolute paths) and CI's -Werror left out (clang-tidy runs with -Wno-error). The results are kept outside the
// clone, like ccache's, so a later run, also in another clone, checks only the units an edit touched.
//
// Which units: by default every one. With --changed, those whose key is not in .clang-tidy-passed, the committed
// list of the keys that passed: a unit whose compile command and every file it reads are as they were when it
// passed cannot have a finding now, on any machine with the same Debian packages. A change to a source, a header, a
// compile flag (wherever it is set), a generated header, .clang-tidy or clang-tidy itself changes the key of every
// unit it reaches. With --record, a passing run writes the key of every unit of the build into .clang-tidy-passed
// (`make tidy`), to be committed with the change; git merges two branches' lists as the union of both
// (.gitattributes), as every key in either passed.
//
// Usage: check-cpp-tidy.mjs [--build DIR] [--jobs N] [--changed] [--record] [FILE...]
//   --build DIR  the build whose compile database is read (default: build/default of this clone)
//   --jobs N     clang-tidy processes at once (default: QUELB_TIDY_JOBS, else 3, at most the processors)
//   --changed    only the units whose key is not in .clang-tidy-passed
//   --record     after a passing run, write the key of every unit of the build into .clang-tidy-passed
//   FILE...      only the units that are, include or read these files (a source, a test source, a header)
// The kept results are in QUELB_TIDY_CACHE, else in a quelb-clang-tidy folder inside ccache's own (`ccache -k
// cache_dir`: a CI that keeps ccache's folder between runs keeps these too), else in
// ${XDG_CACHE_HOME:-~/.cache}/quelb-clang-tidy.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { availableParallelism, homedir } from "node:os";
import { dirname, isAbsolute, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const TIDY = "clang-tidy-19";
// CI builds with -Werror for GCC, and under it clang takes the deprecated call inside libstdc++'s own
// std::stable_sort for an error; the compiler's warnings are the build's to judge, the checks are ours.
const TIDY_ARGS = ["--quiet", "--extra-arg=-Wno-error"];
const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const OUR_FOLDERS = ["app", "base", "bench", "core", "fuzz", "litedb"];
// Results not used for this long are dropped, so the folder does not grow without end.
const KEEP_DAYS = 30;
const PASSED = ".clang-tidy-passed";
// The part of a key the list of passed units keeps: 128 bits tell the units apart as well as 256.
const PASSED_KEY_LENGTH = 32;
const USAGE = "usage: check-cpp-tidy.mjs [--build DIR] [--jobs N] [--changed] [--record] [FILE...]";

function usage(message) {
  console.error(`check-cpp-tidy: ${message}\n${USAGE}`);
  process.exit(2);
}

let build = join(root, "build", "default");
let jobs = Number(process.env.QUELB_TIDY_JOBS) || 3;
let changedOnly = false;
let record = false;
const wanted = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--build") build = resolve(args[++i] ?? usage("--build needs a folder"));
  else if (args[i] === "--jobs") jobs = Number(args[++i]) || usage("--jobs needs a number");
  else if (args[i] === "--changed") changedOnly = true;
  else if (args[i] === "--record") record = true;
  else if (args[i].startsWith("-")) usage(`unknown option ${args[i]}`);
  else wanted.push(resolve(args[i]));
}
if (wanted.length > 0 && (changedOnly || record)) usage("FILE... goes with neither --changed nor --record");
jobs = Math.max(1, Math.min(jobs, availableParallelism()));

const version = spawnSync(TIDY, ["--version"], { encoding: "utf8" });
if (version.status !== 0) {
  console.error(`check-cpp-tidy: ${TIDY} is not installed: run scripts/install-deps.sh`);
  process.exit(2);
}
const databasePath = join(build, "compile_commands.json");
if (!existsSync(databasePath)) {
  console.error(`check-cpp-tidy: no ${databasePath}: build first (make build)`);
  process.exit(2);
}
const config = readFileSync(join(root, ".clang-tidy"), "utf8");
// Some builds of clang-tidy also name the processor they run on, which says nothing of their results.
const toolVersion = version.stdout.replace(/^\s*Host CPU:.*\n/m, "");

const inside = (path, folder) => {
  const r = relative(folder, path);
  return r !== "" && !r.startsWith("..") && !isAbsolute(r);
};
const ours = (path) => inside(path, root) && !inside(path, build) && OUR_FOLDERS.some((f) => inside(path, join(root, f)));
const isBatch = (path) => inside(path, build) && /[/\\]Unity[/\\]unity_[^/\\]*\.cxx$/.test(path);

// ninja's record of what each object's compile read: object (relative to the build) -> files (absolute).
function dependencyLog() {
  const out = spawnSync("ninja", ["-C", build, "-t", "deps"], { encoding: "utf8", maxBuffer: 1 << 30 });
  const log = new Map();
  if (out.status !== 0) return log;
  let current = null;
  for (const line of out.stdout.split("\n")) {
    const head = /^(\S.*): #deps \d+, deps mtime \d+ \((\w+)\)$/.exec(line);
    if (head) {
      current = head[2] === "VALID" ? [] : null;
      log.set(head[1], current);
    } else if (current && line.startsWith("    ")) {
      current.push(resolve(build, line.trim()));
    }
  }
  return log;
}

const database = JSON.parse(readFileSync(databasePath, "utf8"));
const log = dependencyLog();
const units = [];
for (const entry of database) {
  const file = resolve(entry.directory, entry.file);
  if (!ours(file) && !isBatch(file)) continue;
  const output = entry.output ?? /(?:^|\s)-o\s+(\S+)/.exec(entry.command ?? "")?.[1];
  const object = output ? relative(build, resolve(entry.directory, output)) : null;
  const reads = (object && log.get(object)) || null;
  units.push({ file, entry, reads });
}

// The clone's and the build's own folders are written the same in every clone, in a unit's command and in the text
// of what it reads (a batch of the unity build includes its sources by absolute paths), so another clone of the
// same text finds the results this one kept.
const portable = (text) => text.split(build).join("@BUILD@").split(root).join("@ROOT@");
const fileHashes = new Map();
function fileHash(path) {
  if (!fileHashes.has(path)) {
    let hash = null;
    try {
      hash = createHash("sha256").update(portable(readFileSync(path, "latin1")), "latin1").digest("hex");
    } catch {}
    fileHashes.set(path, hash);
  }
  return fileHashes.get(path);
}
function keyOf(unit) {
  if (!unit.reads) return null;
  const command = portable(unit.entry.command ?? unit.entry.arguments.join(" ")).replace(/ -Werror(?= |$)/g, "");
  const hash = createHash("sha256");
  hash.update(`${toolVersion}\0${TIDY_ARGS.join(" ")}\0${config}\0${command}\0`);
  for (const path of [unit.file, ...unit.reads]) {
    const h = fileHash(path);
    if (h === null) return null;
    hash.update(`${portable(path)}\0${h}\0`);
  }
  return hash.digest("hex");
}
for (const unit of units) unit.key = keyOf(unit);

// The keys in .clang-tidy-passed: its lines that are not comments.
function passedKeys() {
  try {
    const text = readFileSync(join(root, PASSED), "utf8");
    return new Set(text.split("\n").filter((l) => /^[0-9a-f]+$/.test(l.trim())).map((l) => l.trim()));
  } catch {
    return new Set();
  }
}

let chosen = units;
// What the summary says of the units chosen.
let counted = `${units.length}`;
let why = "";
if (wanted.length > 0) {
  chosen = units.filter((u) => wanted.some((w) => u.file === w || (u.reads ?? []).includes(w)));
  if (chosen.length === 0) usage(`no unit of ${build} is or reads ${wanted.map((w) => relative(root, w)).join(", ")}`);
  counted = `${chosen.length}`;
} else if (changedOnly) {
  const passed = passedKeys();
  chosen = units.filter((u) => !u.key || !passed.has(u.key.slice(0, PASSED_KEY_LENGTH)));
  counted = `${chosen.length} of ${units.length}`;
  why = `the rest passed as they are, by ${PASSED}; `;
}

function cacheFolder() {
  if (process.env.QUELB_TIDY_CACHE) return process.env.QUELB_TIDY_CACHE;
  const ccache = spawnSync("ccache", ["-k", "cache_dir"], { encoding: "utf8" });
  if (ccache.status === 0 && ccache.stdout.trim() !== "") return join(ccache.stdout.trim(), "quelb-clang-tidy");
  return join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "quelb-clang-tidy");
}
const cache = cacheFolder();
mkdirSync(cache, { recursive: true });
const now = Date.now() / 1000;
for (const name of readdirSync(cache)) {
  const path = join(cache, name);
  try {
    if (now - statSync(path).mtimeMs / 1000 > KEEP_DAYS * 86400) unlinkSync(path);
  } catch {}
}

// Findings at places of ours, relative to the clone: "path:line:col: error: text [check]" and the lines after it.
const headerFilter = `^${root.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/(${OUR_FOLDERS.join("|")})/`;
function findingsOf(output) {
  const findings = [];
  let current = null;
  for (const line of output.split("\n")) {
    const m = /^(\/[^:]+):(\d+):(\d+): (warning|error): (.*)$/.exec(line);
    if (m) {
      current = null;
      if (!ours(m[1])) continue;
      const text = m[5].replace(/,-warnings-as-errors\]$/, "]");
      current = { at: `${relative(root, m[1])}:${m[2]}:${m[3]}`, text, more: [] };
      findings.push(current);
    } else if (current && !/^\d+ (warnings?|errors?) generated\.?$/.test(line) && !line.startsWith("Suppressed ")) {
      if (/^(\/[^:]+):(\d+):(\d+): note: /.test(line)) current.more.push(portable(line).replace("@ROOT@/", ""));
      else if (line.trim() !== "") current.more.push(line);
    }
  }
  return findings;
}

function runTidy(unit) {
  return new Promise((done) => {
    const child = spawn(TIDY, ["-p", build, ...TIDY_ARGS, `--header-filter=${headerFilter}`, unit.file], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    const chunks = [];
    child.stdout.on("data", (c) => chunks.push(c));
    child.stderr.on("data", (c) => chunks.push(c));
    child.on("close", (status) => {
      const output = Buffer.concat(chunks).toString("utf8");
      const findings = findingsOf(output);
      // A unit clang-tidy could not read at all (a compile error) is a finding too.
      if (findings.length === 0 && status !== 0) {
        findings.push({ at: relative(root, unit.file), text: `${TIDY} failed (exit ${status})`, more: output.split("\n").slice(-20) });
      }
      done({ findings, ran: status === 0 || findings.length > 0 });
    });
  });
}

let fromCache = 0;
const all = new Map();
const queue = [...chosen];
async function worker() {
  for (let unit = queue.shift(); unit; unit = queue.shift()) {
    const kept = unit.key && join(cache, unit.key);
    let findings;
    if (kept && existsSync(kept)) {
      findings = JSON.parse(readFileSync(kept, "utf8"));
      utimesSync(kept, new Date(), new Date());
      fromCache++;
    } else {
      const result = await runTidy(unit);
      findings = result.findings;
      if (kept && result.ran) {
        writeFileSync(`${kept}.${process.pid}`, JSON.stringify(findings));
        renameSync(`${kept}.${process.pid}`, kept);
      }
    }
    for (const f of findings) {
      const id = `${f.at}: ${f.text}`;
      if (!all.has(id)) all.set(id, f);
    }
  }
}
await Promise.all(Array.from({ length: jobs }, worker));

const findings = [...all.values()].sort((a, b) => a.at.localeCompare(b.at, "en", { numeric: true }));
for (const f of findings) console.log([`${f.at}: ${f.text}`, ...f.more].join("\n"));
const summary = `${counted} units checked (${why}${fromCache} unchanged since an earlier run), ${findings.length} findings`;
if (findings.length > 0) {
  console.error(`check-cpp-tidy: ${summary}; mend each, or where the check is wrong add NOLINTNEXTLINE(<check>) with the reason`);
  process.exit(1);
}
console.log(`check-cpp-tidy: ${summary}`);

// Every unit passed: checked now, or (with --changed) as it was when it passed before.
if (record) {
  const keys = [...new Set(units.filter((u) => u.key).map((u) => u.key.slice(0, PASSED_KEY_LENGTH)))].sort();
  const text =
    "# The units that passed clang-tidy's checks: the key of each unit of the default build (scripts/check-cpp-tidy.mjs:\n" +
    "# a hash of clang-tidy, .clang-tidy, its compile command and the text of all it reads). `make test` checks only\n" +
    "# the units whose key is not here. Written by `make tidy`; commit it as it is. Git merges it as the union of\n" +
    "# both sides (.gitattributes).\n" +
    keys.map((k) => `${k}\n`).join("");
  writeFileSync(join(root, PASSED), text);
  const missing = units.length - units.filter((u) => u.key).length;
  console.log(`check-cpp-tidy: ${keys.length} keys written to ${PASSED}${missing ? ` (${missing} units whose reads the build did not record left out)` : ""}`);
}
