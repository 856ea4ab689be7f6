// Tests the figures and the verdicts of scripts/bench-compare.mjs on recorded
// summaries: what a figure line reads, which way is worse, where the limit
// falls, and what a figure missing on either side does. Run by `node --test`.
import assert from "node:assert/strict";
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { extractFigure, FIGURES_FILE, judge, median, parseFigures } from "../bench-compare.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The end of a transport summary and of a database summary, as the
// benchmarks print them.
const transport = `
  util_get_version 64        p50  1517.6 us  p99  4045.0 us      38837 calls/s   0.88 sleeps    39.6 us cpu
idle, 50 ms after the last call: 0.09 % of one processor
the floor, a call's four hand-offs with every thread asleep: p99 505 us, above the one-client goal
util_get_version, one client: p99 152 us (goal <= 150 us): MISSED
util_get_version, 64 in flight: 38837 calls/s (goal >= 40000): MISSED
environment_theme, one client: p99 215 us (goal <= 150 us): MISSED
environment_theme, 64 in flight: 129894 calls/s (goal >= 40000): met
`;
const litedb = `
ratio (parse + to_bytes) / (our JSON parse): best 0.82, median 0.78 (goal < 1: met); against boost::json::parse: best 0.96, median 0.79
ratio (parse + 10000 updates + to_bytes) / (parse + to_bytes): best 1.39, median 1.63 (goal <= 1.5: MISSED)
ratio (open + list + 100 touched + save) / (parse + to_bytes of that file): best 2.91, median 2.50 (goal <= 2: MISSED)
  kept value / boost::json::parse        = 1.29, best 1.24 (goal <= 1.0: MISSED)
zip-fast / zip -r -1: time 0.664, the median of 1 rounds side by side (0.664 to 0.664) (goal <= 0.1: NOT met), size -7.48 % (goal within 1 %: NOT met)
ratio ours / unzip -q: Deflate 0.410, Deflate64 0.362 (goal <= 0.1: NOT met)
`;

test("a figure line reads the number where its # stands", () => {
  const rows = [
    ["bench_transport higher environment_theme, 64 in flight: # calls/s", transport, 129894],
    ["bench_transport lower  util_get_version, one client: p99 # us", transport, 152],
    ["bench_litedb lower ratio (parse + * updates + to_bytes) / (parse + to_bytes): best *, median #", litedb, 1.63],
    ["bench_litedb lower ratio (open + list + * touched + save) / (parse + to_bytes of that file): best #", litedb, 2.91],
    ["bench_json lower kept value / boost::json::parse = #", litedb, 1.29],
    ["bench_backup lower zip-fast / zip -r -1: time #", litedb, 0.664],
    ["bench_zip lower ratio ours / unzip -q: Deflate #, Deflate64 *", litedb, 0.41],
    ["bench_zip lower ratio ours / unzip -q: Deflate *, Deflate64 #", litedb, 0.362],
    // The table's line, whose leading spaces do not count.
    ["x higher util_get_version * # calls/s", transport, 38837],
    ["x lower size # %", "size -7.48 %", -7.48],
    ["x lower rate #", "rate 1.5e-3", 0.0015],
  ];
  for (const [line, output, expected] of rows) {
    const [figure] = parseFigures(line);
    assert.deepEqual(extractFigure(figure, output), { value: expected }, line);
  }
});

test("a figure must stand in exactly one line, from the line's start", () => {
  const rows = [
    // The one-client p99 line is not the floor's, which holds "p99" too.
    ["x lower p99 # us", transport, "not in the summary"],
    ["x lower ratio (* / *): best #", litedb, "in 3 lines of the summary"],
    ["x lower in flight: # calls/s", transport, "not in the summary"],
  ];
  for (const [line, output, error] of rows) {
    const [figure] = parseFigures(line);
    assert.deepEqual(extractFigure(figure, output), { error }, line);
  }
});

test("a figure table refuses what it cannot read, naming the line", () => {
  const rows = [
    ["bench_zip lower ratio #\nbench_zip faster ratio #", /figures:2: "faster" is neither lower nor higher/],
    ["bench_zip lower ratio without a figure", /figures:1: the line must hold one #, not 0/],
    ["bench_zip lower Deflate #, Deflate64 #", /figures:1: the line must hold one #, not 2/],
    ["bench_zip", /figures:1: expected/],
  ];
  for (const [text, error] of rows) assert.throws(() => parseFigures(text, "figures"), error, text);
  assert.equal(parseFigures("# a comment\n\n   # another\nbench_zip lower ratio #\n").length, 1);
});

test("a figure fails when its median is worse than the base's by more than the limit", () => {
  const [lower] = parseFigures("b lower ratio #");
  const [higher] = parseFigures("b higher rate #");
  // figure | base runs | head runs | failed | verdict
  const rows = [
    [lower, [1.0, 1.0], [1.1, 1.1], false, "same"],
    [lower, [1.0, 1.0], [1.11, 1.11], true, "WORSE by 11.0 %"],
    [lower, [1.0, 1.05, 0.98], [1.0, 1.02, 1.05], false, "same"],
    [lower, [1.0, 1.2, 0.8], [1.0, 5.0, 1.05], false, "same (one side's runs differ by 400 %)"],
    [lower, [1.0, 1.3], [1.5, 1.5], true, "WORSE by 30.4 % (one side's runs differ by 30 %)"],
    [lower, [2.0, 2.0], [1.0, 1.0], false, "better by 50.0 %"],
    [higher, [129894, 120000], [64352, 45066], true, "WORSE by 128.4 % (one side's runs differ by 43 %)"],
    [higher, [100], [91], false, "same"],
    [higher, [100], [90], true, "WORSE by 11.1 %"],
    [higher, [100], [150], false, "better by 33.3 %"],
    [lower, [0], [0], false, "same"],
    [lower, [0], [0.1], true, "WORSE by all of it"],
    [higher, [5], [0], true, "WORSE by all of it"],
  ];
  for (const [figure, base, head, failed, verdict] of rows) {
    const row = judge(figure, base, head, 10);
    assert.equal(row.failed, failed, `${figure.better} ${base} -> ${head}`);
    assert.equal(row.verdict, verdict, `${figure.better} ${base} -> ${head}`);
  }
});

test("a figure the base lacks is noted; one the head's summary lost fails", () => {
  const [figure] = parseFigures("b lower ratio #");
  assert.deepEqual(
    [judge(figure, [], [1.0], 10).failed, judge(figure, [], [1.0], 10).verdict],
    [false, "not in the base"],
  );
  assert.deepEqual(
    [judge(figure, [1.0], [], 10).failed, judge(figure, [1.0], [], 10).verdict],
    [true, "MISSING from the head's summary"],
  );
});

test("the median of an even count of runs lies between the middle two", () => {
  assert.equal(median([3, 1, 2]), 2);
  assert.equal(median([4, 1, 3, 2]), 2.5);
});

test("every folder's figure table reads", () => {
  const bench = join(repo, "bench");
  const tables = readdirSync(bench).filter((folder) => existsSync(join(bench, folder, FIGURES_FILE)));
  assert.ok(tables.includes("transport"));
  for (const folder of tables) {
    const file = join(bench, folder, FIGURES_FILE);
    const figures = parseFigures(readFileSync(file, "utf8"), file);
    assert.ok(figures.length > 0, file);
    for (const figure of figures) assert.match(figure.program, /^bench_/, file);
  }
});
