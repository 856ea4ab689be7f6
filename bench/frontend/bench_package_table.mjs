// The project page with a large package collection: 5,000 packages of 10
// versions each (about 28 MB of JSON as the program answers it), served by the
// harness from files, in Debian's Chromium. In one run, next to JSON.parse of
// the same answer in the same page:
//  1. time from the answer's arrival to an interactive package table (the
//     rows drawn and the page free to paint again). Goal: <= 2 x JSON.parse.
//  2. a search keystroke, from the key event to the next paint (Event Timing),
//     p95 over the keystrokes. Goal: p95 <= 50 ms, with the machine as it is
//     and again with BUSY (4) more cores kept busy by processes of the
//     benchmark's own.
//  3. the table's rebuild after a background refresh (the answer changed by
//     one package), from the new answer's arrival to the table showing it.
//  4. the page's JavaScript heap after a garbage collection. Goal: <= 150 MB.
//
//   PACKAGES=5000 VERSIONS=10 ROUNDS=5 BUSY=4 bench_package_table
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { startProgram } = await import(join(here, "../../frontend/e2e/harness.mjs"));
const { keyDurationProbe, nextPaint, startChromium, typeAndErase } = await import(join(here, "chromium-pipe.mjs"));
const { median, percentile, verdict } = await import(join(here, "figures.mjs"));
const { knob } = await import(join(here, "smoke.mjs"));
const { startBusyCores } = await import(join(here, "busy.mjs"));
const PACKAGES = knob("PACKAGES", 5000, 200);
const VERSIONS = Number(process.env.VERSIONS ?? 10);
const ROUNDS = knob("ROUNDS", 5, 1);
// The cores kept busy while the keys are typed a second time.
const BUSY = knob("BUSY", 4, 1);
const INSTALLED = 40;
// Typed one key at a time, then erased the same way.
const KEYSTROKES = ["pack", "shader"];
const REPOSITORIES = 8;

// A small deterministic generator, so every run measures the same answer.
let seed = 0x2545f491;
const random = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 2 ** 32;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const words = "avatar world shader tool physics audio camera light mesh texture bone toggle menu sync network".split(" ");
const sentence = (n) => Array.from({ length: n }, () => pick(words)).join(" ");

const packageName = (i) => `com.bench${i % REPOSITORIES}.package${String(i).padStart(4, "0")}`;
function versionOf(v) {
  const pre = v === VERSIONS - 1 && random() < 0.1 ? "beta.1" : "";
  return { major: 1 + Math.floor(v / 4), minor: v % 4, patch: 0, pre, build: "" };
}

function packageEntry(i, v) {
  const name = packageName(i);
  const repository = i % REPOSITORIES;
  return {
    name,
    display_name: `Bench ${sentence(2)} ${i}`,
    description: `${sentence(12)} "quoted" \\ and more.`,
    keywords: [pick(words), pick(words)],
    version: versionOf(v),
    unity: [2022, 3],
    changelog_url: `https://bench${repository}.example/${name}/changelog`,
    documentation_url: `https://bench${repository}.example/${name}/docs`,
    vpm_dependencies: i > 0 && random() < 0.3 ? [packageName(Math.floor(random() * i))] : [],
    legacy_packages: [],
    is_yanked: random() < 0.01,
    source: { Remote: { id: `com.bench${repository}.repository`, display_name: `Bench Repository ${repository}` } },
  };
}

const installed = Array.from({ length: INSTALLED }, (_, k) => {
  const entry = packageEntry(k * Math.floor(PACKAGES / INSTALLED), 0);
  return [entry.name, { ...entry, source: undefined }];
});

// The answer's text, and how many rows the table has for it: one per package
// with a version it lists (not yanked, not a prerelease) or installed.
function packagesAnswer(extra) {
  // The same packages each time: a refreshed answer differs by its extra one only.
  seed = 0x2545f491;
  const list = [];
  for (let i = 0; i < PACKAGES; i++) for (let v = 0; v < VERSIONS; v++) list.push(packageEntry(i, v));
  if (extra) list.push({ ...packageEntry(PACKAGES, 0), name: "com.bench.refreshed", display_name: "Refreshed Package", is_yanked: false });
  const rows = new Set(installed.map(([name]) => name));
  for (const p of list) if (!p.is_yanked && p.version.pre === "") rows.add(p.name);
  return { text: JSON.stringify(list), rows: rows.size };
}
// The table counts its header row and every row, drawn or not.
const tableWithRows = (rows) => `table[aria-rowcount="${rows + 1}"]`;

const folder = mkdtempSync(join(tmpdir(), "quelb-bench-table-"));
const file = (name, text) => {
  const path = join(folder, name);
  writeFileSync(path, text);
  return path;
};
const packagesFile = file("packages.json", "[]");
let answerBytes = 0;
const answers = {
  environment_packages: packagesFile,
  environment_repositories_info: file(
    "repositories.json",
    JSON.stringify({
      user_repositories: Array.from({ length: REPOSITORIES }, (_, r) => ({
        index: r,
        id: `com.bench${r}.repository`,
        url: `https://bench${r}.example/index.json`,
        display_name: `Bench Repository ${r}`,
      })),
      hidden_user_repositories: [],
      hide_local_user_packages: false,
      show_prerelease_packages: false,
      unreachable_repositories: [],
    }),
  ),
  project_details: file(
    "details.json",
    JSON.stringify({ unity: [2022, 3], unity_str: "2022.3.22f1", unity_revision: null, installed_packages: installed, should_resolve: false }),
  ),
  environment_unity_versions: file(
    "unity.json",
    JSON.stringify({ unity_paths: [], recommended_version: "2022.3.22f1", install_recommended_version_link: "" }),
  ),
  environment_refetch_packages: file("null.json", "null"),
  project_get_unity_path: file("null-path.json", "null"),
  project_is_unity_launching: file("false.json", "false"),
};

// Notes when the answer with the package collection arrives, before the page
// reads it, and finds the frame in which the table first shows a row. The
// collection is the one answer longer than `collectionAbove` characters.
const pageProbe = (collectionAbove) => {
  const Native = window.WebSocket;
  window.__answers = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (typeof e.data === "string" && e.data.length > collectionAbove) {
          window.__answers.push({ at: performance.now(), text: e.data });
          console.timeStamp("answer");
        }
      });
    }
  };
  window.__frameWhen = (predicate) =>
    new Promise((resolve) => {
      const check = () => {
        if (!predicate()) return requestAnimationFrame(check);
        console.timeStamp("ready");
        resolve(performance.now());
      };
      requestAnimationFrame(check);
    });
};

// PROFILE=load, PROFILE=keys or PROFILE=busy-keys: the functions with the
// most time while the page loads, or while the search box is typed in.
const PROFILE = process.env.PROFILE;
const TOP = Number(process.env.TOP ?? 25);
function printProfile(profile) {
  const interval = (profile.endTime - profile.startTime) / profile.samples.length / 1000;
  const parent = new Map();
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id);
  printFunctions(
    new Map(profile.nodes.map((n) => [n.id, n])),
    parent,
    profile.samples.map((id) => [id, interval]),
  );
}

// The functions of profile samples ([node id, milliseconds]) by their own
// time and by their time on the stack.
function printFunctions(nodes, parent, samples) {
  const self = new Map();
  const total = new Map();
  const keyOf = (id) => {
    const { functionName, url, lineNumber } = nodes.get(id).callFrame;
    return `${functionName || "(anonymous)"} ${(url ?? "").split("/").at(-1)}:${(lineNumber ?? 0) + 1}`;
  };
  for (const [id, ms] of samples) {
    self.set(keyOf(id), (self.get(keyOf(id)) ?? 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) seen.add(keyOf(at));
    for (const key of seen) total.set(key, (total.get(key) ?? 0) + ms);
  }
  for (const [title, map] of [["self", self], ["total", total]]) {
    console.log(`${title}:`);
    for (const [key, ms] of [...map].sort((a, b) => b[1] - a[1]).slice(0, TOP)) console.log(`  ${ms.toFixed(0).padStart(7)} ms  ${key}`);
  }
}

// TRACE=load, TRACE=keys or TRACE=busy-keys: where the page's main thread spends the time from
// the answer to the table, or while the search box is typed in, by kind of
// work (nested kinds overlap).
const TRACE = process.env.TRACE;
async function startTrace(page, from, to) {
  const events = [];
  page.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const done = new Promise((resolve) => page.on("Tracing.tracingComplete", resolve));
  await page.call("Tracing.start", { categories: "toplevel,devtools.timeline,v8,disabled-by-default-v8.cpu_profiler", transferMode: "ReportEvents" });
  return async () => {
    await page.call("Tracing.end");
    await done;
    const answer = events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === from);
    const ready = events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === to && e.ts > (answer?.ts ?? 0));
    if (!answer || !ready) return;
    // Each kind of work by the time it took and the time it ran on a CPU, which
    // tells the page's own work from the waits of a busy machine.
    const total = new Map();
    for (const e of events) {
      if (e.ph !== "X" || !e.dur || e.tid !== answer.tid || e.ts + e.dur < answer.ts || e.ts > ready.ts) continue;
      const [wall, cpu] = total.get(e.name) ?? [0, 0];
      total.set(e.name, [wall + e.dur / 1000, cpu + (e.tdur ?? 0) / 1000]);
    }
    console.log(`traced from ${from} to ${to}: ${((ready.ts - answer.ts) / 1000).toFixed(0)} ms`);
    for (const [name, [wall, cpu]] of [...total].sort((a, b) => b[1][0] - a[1][0]).slice(0, TOP)) {
      console.log(`  ${wall.toFixed(0).padStart(7)} ms, on a CPU ${cpu.toFixed(0).padStart(5)} ms  ${name}`);
    }
    printSamples(events, answer.tid, answer.ts, ready.ts);
  };
}

// The JavaScript functions that the trace's sampling profiler found on the
// page's main thread between two moments.
function printSamples(events, tid, from, to) {
  // The main thread's profile; its samples come in chunks from the sampling thread.
  const profile = events.find((e) => e.name === "Profile" && e.tid === tid);
  if (!profile) return;
  const nodes = new Map();
  const parent = new Map();
  const samples = [];
  let at = profile.args.data.startTime;
  for (const e of events) {
    if (e.name !== "ProfileChunk" || e.id !== profile.id || e.pid !== profile.pid) continue;
    const { cpuProfile = {}, timeDeltas = [] } = e.args.data;
    for (const n of cpuProfile.nodes ?? []) {
      nodes.set(n.id, n);
      if (n.parent !== undefined) parent.set(n.id, n.parent);
    }
    (cpuProfile.samples ?? []).forEach((id, k) => {
      at += timeDeltas[k];
      if (at >= from && at <= to) samples.push([id, timeDeltas[k] / 1000]);
    });
  }
  console.log("sampled:");
  printFunctions(nodes, parent, samples);
}

// Types KEYSTROKES into the search box and erases them (chromium-pipe.mjs).
// `mark` ("keys" or "busy keys") names the typing in a trace; PROFILE or TRACE
// set to it, a dash for its blank, profiles the typing.
async function typeKeys(page, mark) {
  const knob = mark.replace(" ", "-");
  return typeAndErase(page, KEYSTROKES, async (type) => {
    const profiled = PROFILE === knob;
    if (profiled) await page.call("Profiler.start");
    const stopTrace = TRACE === knob ? await startTrace(page, mark, `${mark} end`) : null;
    await page.evaluate(`console.timeStamp(${JSON.stringify(mark)})`);
    await type();
    if (profiled) printProfile((await page.call("Profiler.stop")).profile);
    await page.evaluate(`console.timeStamp(${JSON.stringify(`${mark} end`)})`);
    if (stopTrace) await stopTrace();
  });
}

// No earlier log entries: the harness's own error entry would stand in an
// error toast, animated, beside the table while it is measured.
const program = await startProgram([
  "--empty-log",
  ...Object.entries(answers).flatMap(([name, path]) => ["--answer", `${name}=${path}`]),
]);
const browser = await startChromium(join(folder, "chromium"));
const projectUrl = `${program.origin}/projects/manage/?projectPath=${encodeURIComponent("/bench/Project")}`;
try {
  const tableTimes = [];
  const parseTimes = [];
  const refreshTimes = [];
  const keystrokes = Object.assign([], { busy: [] });
  let heapBytes = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const answer = packagesAnswer(false);
    answerBytes = answer.text.length;
    writeFileSync(packagesFile, answer.text);
    const page = await browser.newPage();
    // The program's one-time address signs the page in.
    await page.goto(program.authUrl);
    // Every other answer is far shorter than half the collection.
    await page.call("Page.addScriptToEvaluateOnNewDocument", { source: `(${pageProbe})(${Math.floor(answer.text.length / 2)});\n${keyDurationProbe}` });
    if (PROFILE) await page.call("Profiler.enable");
    if (PROFILE === "load") await page.call("Profiler.start");
    const stopTrace = TRACE === "load" ? await startTrace(page, "answer", "ready") : null;
    await page.goto(projectUrl);
    // 1. The answer to an interactive table.
    // The installed packages have rows before the collection arrives: wait until the table counts the collection's.
    const ready = await page.evaluate(`window.__frameWhen(() => document.querySelector(${JSON.stringify(tableWithRows(answer.rows))}) !== null)`);
    // The collection is the one answer the probe keeps.
    const answeredAt = await page.evaluate("window.__answers[0].at");
    if (PROFILE === "load") printProfile((await page.call("Profiler.stop")).profile);
    if (stopTrace) await stopTrace();
    tableTimes.push(ready - answeredAt);
    // JSON.parse of the same text, in the same page.
    parseTimes.push(
      await page.evaluate(`(() => {
        const text = window.__answers.at(-1).text;
        const start = performance.now();
        JSON.parse(text);
        return performance.now() - start;
      })()`),
    );

    // 2. Keystrokes in the search box, each awaited to its paint: with the
    // machine as it is, then with BUSY more cores kept busy.
    keystrokes.push(...(await typeKeys(page, "keys")));
    const busy = startBusyCores(BUSY);
    try {
      keystrokes.busy.push(...(await typeKeys(page, "busy keys")));
    } finally {
      await busy.stop();
    }

    // 3. A background refresh whose answer holds one more package.
    const refreshed = packagesAnswer(true);
    writeFileSync(packagesFile, refreshed.text);
    const before = await page.evaluate("window.__answers.length");
    const shown = page.evaluate(`window.__frameWhen(() => document.querySelector(${JSON.stringify(tableWithRows(refreshed.rows))}) !== null)`);
    await page.evaluate(`document.querySelector('button[aria-label="Refresh Packages"]').click()`);
    const refreshedAt = await shown;
    const refreshAnswer = await page.evaluate(`window.__answers[${before}].at`);
    refreshTimes.push(refreshedAt - refreshAnswer);

    // 4. The heap of the page, collected.
    await page.evaluate("window.__answers = []");
    await page.call("HeapProfiler.collectGarbage");
    const { usedSize } = await page.call("Runtime.getHeapUsage");
    heapBytes = Math.max(heapBytes, usedSize);
    await page.close();
  }
  const parse = median(parseTimes);
  const table = median(tableTimes);
  const refresh = median(refreshTimes);
  const p95 = percentile(keystrokes, 95);
  const busyP95 = percentile(keystrokes.busy, 95);
  const mb = (n) => (n / 1024 / 1024).toFixed(1);
  console.log(`answer: ${PACKAGES} packages x ${VERSIONS} versions, ${mb(answerBytes)} MB of JSON; medians of ${ROUNDS} rounds`);
  console.log(`JSON.parse of the answer: ${parse.toFixed(1)} ms`);
  console.log(
    `answer to interactive package table: ${table.toFixed(1)} ms = ${(table / parse).toFixed(2)} x JSON.parse, goal <= 2: ${verdict(table <= 2 * parse)}`,
  );
  console.log(`search keystroke to paint: p95 ${p95.toFixed(1)} ms over ${keystrokes.length} keys, goal <= 50 ms: ${verdict(p95 <= 50)}`);
  console.log(
    `search keystroke to paint, ${BUSY} more cores busy: p95 ${busyP95.toFixed(1)} ms over ${keystrokes.busy.length} keys, goal <= 50 ms: ${verdict(busyP95 <= 50)}`,
  );
  console.log(`rebuild after a background refresh: ${refresh.toFixed(1)} ms = ${(refresh / parse).toFixed(2)} x JSON.parse`);
  console.log(`heap of the page after collection: ${mb(heapBytes)} MB, goal <= 150 MB: ${verdict(heapBytes <= 150 * 1024 * 1024)}`);
} finally {
  await browser.close();
  await program.stop();
  rmSync(folder, { recursive: true, force: true });
}
