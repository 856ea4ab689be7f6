#!/usr/bin/env node
// Compares the benchmarks of two builds, so that a slip shows before it lands
// (`make bench-compare BASE=<commit>`). Each benchmark program that both
// builds have runs its whole summary, base and head in turn (A B A B for two
// rounds), pinned to the same processors; the figures its folder names in
// `summary-figures` are read from each run, and the median of each side's
// runs is set against the other's. A figure more than --limit per cent worse
// fails the comparison.
//
//   bench-compare.mjs --base <commit> [options]       builds <commit> in a worktree under
//                                                     build/bench-compare/, then compares
//   bench-compare.mjs --base-build <dir> [--head-build <dir>] [options]
//   bench-compare.mjs --check <summary-figures> <program> <output>
//                                                     whether every figure of <program> is in
//                                                     <output> once (the smoke runs check this)
// Options:
//   --head-build <dir>  the build to judge (default: build/default of this checkout)
//   --rounds <n>        runs of each side, alternating (default 2)
//   --cpus <list>       the processors, as taskset takes them (default: the last six of
//                       the eight or more this process may use, else all it may use)
//   --only <names>      comma-separated programs (bench_zip,bench_litedb) or folders (zip)
//   --limit <percent>   how much worse a figure may be (default 10)
//   --jobs <n>          compile jobs for the base's build (default 3)
//   --logs <dir>        where each run's output is kept (default build/bench-compare/logs)
//
// A `summary-figures` file holds one figure a line: the program, whether lower
// or higher is better, and the summary's line as it starts, with # where the
// figure stands and * for any text between; a run of spaces matches any run of
// spaces, and the line's leading spaces do not count. Lines starting with #
// are comments.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");

export const FIGURES_FILE = "summary-figures";

// ---- the figures a summary holds ----

const NUMBER = String.raw`([-+]?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)`;

function patternRegex(pattern) {
  let source = "^";
  let figures = 0;
  for (const part of pattern.trim().split(/(\s+|#|\*)/)) {
    if (part === "") continue;
    if (part === "#") {
      source += NUMBER;
      figures += 1;
    } else if (part === "*") {
      source += ".*?";
    } else if (/^\s+$/.test(part)) {
      source += String.raw`\s+`;
    } else {
      source += part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    }
  }
  return { regex: new RegExp(source), figures };
}

// The figures of a `summary-figures` text: [{program, better, pattern, regex}].
// Throws on a line it cannot take, naming the line.
export function parseFigures(text, source = FIGURES_FILE) {
  const figures = [];
  text.split("\n").forEach((raw, index) => {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) return;
    const where = `${source}:${index + 1}`;
    const match = /^(\S+)\s+(\S+)\s+(.+)$/.exec(line);
    if (!match) throw new Error(`${where}: expected "<program> <lower|higher> <line with #>"`);
    const [, program, better, pattern] = match;
    if (better !== "lower" && better !== "higher") throw new Error(`${where}: "${better}" is neither lower nor higher`);
    const { regex, figures: count } = patternRegex(pattern);
    if (count !== 1) throw new Error(`${where}: the line must hold one #, not ${count}`);
    figures.push({ program, better, pattern, regex });
  });
  return figures;
}

// The value of `figure` in a program's output: {value} when exactly one line
// holds it, else {error}.
export function extractFigure(figure, output) {
  const values = [];
  for (const line of output.split("\n")) {
    const match = figure.regex.exec(line.trim());
    if (match) values.push(Number(match[1]));
  }
  if (values.length === 1) return { value: values[0] };
  return { error: values.length === 0 ? "not in the summary" : `in ${values.length} lines of the summary` };
}

// ---- the verdict on recorded figures ----

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 === 1 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// How far apart the runs of one side lie, in per cent of the smallest in size.
function spreadPercent(values) {
  const magnitudes = values.map(Math.abs);
  const least = Math.min(...magnitudes);
  const most = Math.max(...magnitudes);
  if (most === least) return 0;
  return least === 0 ? Infinity : (most / least - 1) * 100;
}

// How much worse the head's median is than the base's, in per cent (negative:
// better); a figure of zero on either side compares by its sign alone.
export function worsePercent(better, base, head) {
  if (base === head) return 0;
  if (base === 0 || head === 0) {
    const headWorse = better === "lower" ? head > base : head < base;
    return headWorse ? Infinity : -Infinity;
  }
  const change = better === "lower" ? head / base - 1 : base / head - 1;
  return change * 100;
}

// One row per figure from the runs' values: {program, pattern, better, base,
// head, ratio, worse, verdict, failed}. `base` and `head` are the lists of the
// values each side's runs gave; an empty base list means the base has no such
// figure, which is noted and fails nothing; an empty head list means the
// head's summary lost it, which fails.
export function judge(figure, baseValues, headValues, limit) {
  const row = { program: figure.program, pattern: figure.pattern, better: figure.better };
  if (headValues.length === 0) {
    return { ...row, verdict: "MISSING from the head's summary", failed: true };
  }
  row.head = median(headValues);
  if (baseValues.length === 0) return { ...row, verdict: "not in the base", failed: false };
  row.base = median(baseValues);
  row.ratio = row.base === 0 ? undefined : row.head / row.base;
  row.worse = worsePercent(figure.better, row.base, row.head);
  // "More than the limit": a figure exactly at it, give or take the last
  // digit of a division, passes.
  row.failed = row.worse > limit + 1e-9;
  if (row.failed) row.verdict = `WORSE by ${Number.isFinite(row.worse) ? row.worse.toFixed(1) + " %" : "all of it"}`;
  else if (row.worse < -limit) row.verdict = `better by ${(-row.worse).toFixed(1)} %`;
  else row.verdict = "same";
  // Runs of one side that differ by more than the limit among themselves
  // say the machine was busy: the verdict stands, with that beside it.
  const spread = Math.max(spreadPercent(baseValues), spreadPercent(headValues));
  if (spread > limit) row.verdict += ` (one side's runs differ by ${spread.toFixed(0)} %)`;
  return row;
}

export function formatRows(rows) {
  const number = (v) => (v === undefined ? "-" : Math.abs(v) >= 1000 ? v.toFixed(0) : v.toPrecision(4));
  const lines = rows.map((r) => [
    r.program,
    r.pattern,
    r.better === "lower" ? "lower" : "higher",
    number(r.base),
    number(r.head),
    r.ratio === undefined ? "-" : r.ratio.toFixed(3),
    r.verdict,
  ]);
  const header = ["program", "figure (# stands for it)", "better", "base", "head", "head/base", "verdict"];
  const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => l[i].length)));
  const cap = [20, 70, 6, 10, 10, 9, 0];
  const show = (cells) =>
    cells
      .map((c, i) => {
        const width = cap[i] === 0 ? 0 : Math.min(widths[i], cap[i]);
        const text = cap[i] !== 0 && c.length > cap[i] ? c.slice(0, cap[i] - 1) + "…" : c;
        return i >= 3 && i <= 5 ? text.padStart(width) : text.padEnd(width);
      })
      .join("  ")
      .trimEnd();
  return [show(header), ...lines.map(show)].join("\n");
}

// ---- running the benchmarks ----

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", maxBuffer: 256 << 20, ...options });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  return result;
}

function must(command, args, options = {}) {
  const result = run(command, args, { stdio: "inherit", ...options });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")} failed (exit ${result.status})`);
  return result;
}

// The figure tables of the head's tree, by program.
function figuresByProgram(tree) {
  const byProgram = new Map();
  const bench = join(tree, "bench");
  for (const folder of readdirSync(bench).sort()) {
    const file = join(bench, folder, FIGURES_FILE);
    if (!existsSync(file)) continue;
    for (const figure of parseFigures(readFileSync(file, "utf8"), file)) {
      if (!byProgram.has(figure.program)) byProgram.set(figure.program, { folder, figures: [] });
      byProgram.get(figure.program).figures.push(figure);
    }
  }
  return byProgram;
}

// The processors this process may run on (a taskset or cpuset around it
// counts), as a list.
function allowedCpus() {
  try {
    const line = /^Cpus_allowed_list:\s*(\S+)/m.exec(readFileSync("/proc/self/status", "utf8"));
    if (line) {
      return line[1].split(",").flatMap((range) => {
        const [first, last = first] = range.split("-").map(Number);
        return Array.from({ length: last - first + 1 }, (_, i) => first + i);
      });
    }
  } catch {
    // Not Linux: every processor.
  }
  return cpus().map((_, i) => i);
}

// The last six of the processors it may use when it has eight or more (the
// first ones take the system's own work), else all of them.
function defaultCpus() {
  const allowed = allowedCpus();
  return (allowed.length >= 8 ? allowed.slice(-6) : allowed).join(",");
}

function isExecutable(path) {
  try {
    return statSync(path).isFile() && (statSync(path).mode & 0o111) !== 0;
  } catch {
    return false;
  }
}

// One run of a benchmark's whole summary; its output, kept in `log`.
function runBenchmark(program, cpuList, log) {
  const result = run("taskset", ["-c", cpuList, program], { stdio: ["ignore", "pipe", "pipe"] });
  const output = `${result.stdout}${result.stderr}`;
  writeFileSync(log, output);
  if (result.signal) throw new Error(`${program} ended by ${result.signal}; its output is in ${log}`);
  // A missed goal may fail a benchmark's exit status; its figures still count.
  return output;
}

function ensureBaseBuild(base, jobs) {
  const commit = run("git", ["-C", repo, "rev-parse", "--verify", `${base}^{commit}`]).stdout.trim();
  if (!/^[0-9a-f]{40}$/.test(commit)) throw new Error(`no commit ${base}`);
  const tree = join(repo, "build", "bench-compare", commit);
  must("git", ["-C", repo, "worktree", "prune"]);
  if (!existsSync(join(tree, ".git"))) {
    mkdirSync(dirname(tree), { recursive: true });
    must("git", ["-C", repo, "worktree", "add", "--detach", tree, commit]);
  }
  console.log(`bench-compare: building ${commit} in ${tree}`);
  must("make", ["-C", tree, "--no-print-directory", "build", `JOBS=${jobs}`]);
  return { commit, build: join(tree, "build", "default") };
}

function parseArguments(argv) {
  const options = {
    rounds: 2,
    limit: 10,
    jobs: 3,
    cpus: defaultCpus(),
    headBuild: join(repo, "build", "default"),
    logs: join(repo, "build", "bench-compare", "logs"),
  };
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case "--base": options.base = value(); break;
      case "--base-build": options.baseBuild = resolve(value()); break;
      case "--head-build": options.headBuild = resolve(value()); break;
      case "--rounds": options.rounds = Number(value()); break;
      case "--cpus": options.cpus = value(); break;
      case "--only": options.only = value().split(",").filter(Boolean); break;
      case "--limit": options.limit = Number(value()); break;
      case "--jobs": options.jobs = Number(value()); break;
      case "--logs": options.logs = resolve(value()); break;
      case "--check": options.check = [value(), value(), value()]; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!Number.isInteger(options.rounds) || options.rounds < 1) throw new Error("--rounds takes a whole number from 1");
  if (!(options.limit >= 0)) throw new Error("--limit takes a number of per cent");
  return options;
}

function check([file, program, outputFile]) {
  const figures = parseFigures(readFileSync(file, "utf8"), file).filter((f) => f.program === program);
  const output = readFileSync(outputFile, "utf8");
  let failed = 0;
  for (const figure of figures) {
    const { error } = extractFigure(figure, output);
    if (error) {
      console.log(`bench-compare: the figure "${figure.pattern}" of ${program} is ${error} (${file})`);
      failed += 1;
    }
  }
  return failed === 0 ? 0 : 1;
}

function compare(options) {
  let baseLabel = options.baseBuild;
  if (options.base) {
    const built = ensureBaseBuild(options.base, options.jobs);
    options.baseBuild = built.build;
    baseLabel = built.commit;
  }
  if (!options.baseBuild) throw new Error("name the base: --base <commit> or --base-build <dir>");
  const byProgram = figuresByProgram(repo);
  const logs = options.logs;
  mkdirSync(logs, { recursive: true });
  const selected = [...byProgram.entries()].filter(
    ([program, { folder }]) => !options.only || options.only.includes(program) || options.only.includes(folder),
  );
  if (selected.length === 0) throw new Error(`no benchmark has figures among ${options.only?.join(", ")}`);

  console.log(`bench-compare: base ${baseLabel}, head ${options.headBuild}`);
  console.log(`bench-compare: ${options.rounds} rounds of base then head, on processors ${options.cpus}; ` +
              `load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  const rows = [];
  for (const [program, { folder, figures }] of selected) {
    const paths = { base: join(options.baseBuild, "bench", folder, program), head: join(options.headBuild, "bench", folder, program) };
    if (!isExecutable(paths.head)) throw new Error(`the head has no ${paths.head}: build it first`);
    if (!isExecutable(paths.base)) {
      console.log(`bench-compare: ${program}: the base has none`);
      for (const figure of figures) {
        rows.push({ program, pattern: figure.pattern, better: figure.better, verdict: "not in the base", failed: false });
      }
      continue;
    }
    const values = new Map(figures.map((f) => [f, { base: [], head: [] }]));
    for (let round = 1; round <= options.rounds; ++round) {
      for (const side of ["base", "head"]) {
        const started = Date.now();
        const log = join(logs, `${program}.${side}.${round}.txt`);
        const output = runBenchmark(paths[side], options.cpus, log);
        console.log(`bench-compare: ${program}, ${side}, round ${round}: ${((Date.now() - started) / 1000).toFixed(0)} s`);
        for (const figure of figures) {
          const { value, error } = extractFigure(figure, output);
          if (error === undefined) values.get(figure)[side].push(value);
          else if (side === "head") console.log(`bench-compare: "${figure.pattern}" is ${error}: see ${log}`);
        }
      }
    }
    for (const figure of figures) {
      const { base, head } = values.get(figure);
      rows.push(judge(figure, base, head, options.limit));
    }
  }
  console.log(`\nmedians of ${options.rounds} runs a side; a figure more than ${options.limit} % worse fails`);
  console.log(`load average at the end ${loadavg().map((l) => l.toFixed(2)).join(" ")}\n`);
  console.log(formatRows(rows));
  const failed = rows.filter((r) => r.failed);
  if (failed.length > 0) {
    console.log(`\nbench-compare: ${failed.length} figure(s) worse than the base by more than ${options.limit} %`);
    return 1;
  }
  console.log(`\nbench-compare: no figure is worse than the base by more than ${options.limit} %`);
  return 0;
}

function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
    process.exitCode = options.check ? check(options.check) : compare(options);
  } catch (error) {
    console.error(`bench-compare: ${error.message}`);
    process.exitCode = 2;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
