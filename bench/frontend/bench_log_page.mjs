// The log page with many entries: 10,000 entries of one line, of a long text
// wrapping to several lines and of three lines folded under the first,
// answered by the harness from a file, in Debian's Chromium at 1100x700. In
// each round:
//  1. time from the answer's arrival to the table showing its last entry (the
//     page opens at the end, auto-scroll being on) and the page free to paint
//     again. Goal: <= 100 ms.
//  2. a search keystroke, from the key event to the next paint (Event Timing),
//     p95 over the keystrokes. Goal: <= 50 ms.
//  3. a burst of 2,000 live entries sent at once: from the first one's arrival
//     to the table showing the last, and the longest frame meanwhile. Goal:
//     the longest frame <= 100 ms.
//  4. the page's JavaScript heap after a garbage collection, with the entries
//     and again with 100,000 of them. Goal: <= 150 MB with 100,000.
//
//   ENTRIES=10000 LIVE=2000 HEAP_ENTRIES=100000 ROUNDS=5 bench_log_page
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { startProgram } = await import(join(here, "../../frontend/e2e/harness.mjs"));
const { keyDurationProbe, nextPaint, startChromium, typeAndErase } = await import(join(here, "chromium-pipe.mjs"));
const { median, percentile, verdict } = await import(join(here, "figures.mjs"));
const { knob } = await import(join(here, "smoke.mjs"));
const ENTRIES = knob("ENTRIES", 10_000, 500);
const LIVE = knob("LIVE", 2_000, 200);
const HEAP_ENTRIES = knob("HEAP_ENTRIES", 100_000, 2_000);
const ROUNDS = knob("ROUNDS", 5, 1);
// Typed one key at a time, then erased the same way.
const KEYSTROKES = ["wraps", "second"];

const label = (prefix, i) => `${prefix} ${String(i).padStart(6, "0")}`;
function logEntry(prefix, i) {
  const text = label(prefix, i);
  const message = i % 5 === 1 ? `${text} ${"and a long text that wraps ".repeat(12)}` : i % 7 === 3 ? `${text}\nsecond line\nthird line` : text;
  return {
    time: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString().replace("Z", "000+00:00"),
    level: i % 11 === 4 ? "Warn" : "Info",
    target: "QUELB::bench",
    message,
    gui_toast: null,
    id: `${prefix}-${i}`,
  };
}
const entries = (count) => JSON.stringify(Array.from({ length: count }, (_, i) => logEntry("entry", i)));

// Notes when the answer with the entries arrives, before the page reads it,
// and when the first live entry does; finds the frame in which a condition
// first holds; keeps the time of every frame and the keys' Event Timing.
const pageProbe = (answerAbove) => {
  const Native = window.WebSocket;
  window.__answers = [];
  window.__live = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (typeof e.data !== "string") return;
        if (e.data.length > answerAbove) window.__answers.push({ at: performance.now(), text: e.data });
        else if (e.data.includes('"event":"log"')) window.__live.push(performance.now());
      });
    }
  };
  window.__frameWhen = (predicate) =>
    new Promise((resolve) => {
      const check = () => {
        if (!predicate()) return requestAnimationFrame(check);
        resolve(performance.now());
      };
      requestAnimationFrame(check);
    });
  window.__frames = [];
  const frame = (at) => {
    window.__frames.push(at);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};

// Whether the table shows the entry with `text`, as the evaluated page's expression.
const showing = (text) => `[...document.querySelectorAll("tr[data-log-level]")].some((r) => r.textContent.includes(${JSON.stringify(text)}))`;

async function heapOf(page) {
  await page.evaluate("window.__answers = []");
  await page.call("HeapProfiler.collectGarbage");
  return (await page.call("Runtime.getHeapUsage")).usedSize;
}

const folder = mkdtempSync(join(tmpdir(), "quelb-bench-log-"));
const entriesFile = join(folder, "entries.json");
writeFileSync(entriesFile, "[]");
// No error entry of the harness's own: its toast would be drawn beside what is measured.
const program = await startProgram(["--empty-log", "--answer", `util_get_log_entries=${entriesFile}`]);
const browser = await startChromium(join(folder, "chromium"));

// Opens the log page on `count` entries: answers the time from the answer's
// arrival to the frame that shows the last entry.
async function openLog(count) {
  const text = entries(count);
  writeFileSync(entriesFile, text);
  const page = await browser.newPage();
  await page.goto(program.authUrl);
  // Every other answer is far shorter than half the entries.
  await page.call("Page.addScriptToEvaluateOnNewDocument", { source: `(${pageProbe})(${Math.floor(text.length / 2)});\n${keyDurationProbe}` });
  await page.goto(`${program.origin}/log/`);
  const shown = await page.evaluate(`window.__frameWhen(() => ${showing(label("entry", count - 1))})`);
  const answeredAt = await page.evaluate("window.__answers[0].at");
  return { page, opening: shown - answeredAt };
}

try {
  const openings = [];
  const keystrokes = [];
  const bursts = [];
  const longestFrames = [];
  let heapBytes = 0;
  let drawn = 0;
  for (let round = 0; round < ROUNDS; round++) {
    // 1. The answer to the table at its end.
    const { page, opening } = await openLog(ENTRIES);
    openings.push(opening);
    drawn = Math.max(drawn, await page.evaluate(`document.querySelectorAll("tr[data-log-level]").length`));

    // 2. Keystrokes in the search box, each awaited to its paint.
    keystrokes.push(...(await typeAndErase(page, KEYSTROKES)));

    // 3. A burst of live entries, at the end of the table.
    await page.evaluate(nextPaint);
    const since = await page.evaluate("window.__live.length");
    const shown = page.evaluate(`window.__frameWhen(() => ${showing(label("live", LIVE - 1))})`);
    for (let i = 0; i < LIVE; i++) program.emit("log", logEntry("live", i));
    const shownAt = await shown;
    const { first, longest } = await page.evaluate(`(() => {
      const first = window.__live[${since}];
      const frames = window.__frames.filter((t) => t >= first && t <= ${shownAt});
      frames.push(${shownAt});
      return { first, longest: Math.max(0, ...frames.slice(1).map((t, i) => t - frames[i])) };
    })()`);
    bursts.push(shownAt - first);
    longestFrames.push(longest);

    // 4. The heap of the page with its entries and the live ones.
    heapBytes = Math.max(heapBytes, await heapOf(page));
    await page.close();
  }
  // The heap with HEAP_ENTRIES, opened once.
  const large = await openLog(HEAP_ENTRIES);
  const largeHeap = await heapOf(large.page);
  await large.page.close();

  const mb = (n) => (n / 1024 / 1024).toFixed(1);
  const opening = median(openings);
  const p95 = percentile(keystrokes, 95);
  const burst = median(bursts);
  const longest = median(longestFrames);
  console.log(`${ENTRIES} log entries; medians of ${ROUNDS} rounds; at most ${drawn} rows drawn`);
  console.log(`answer to the table showing its last entry: ${opening.toFixed(1)} ms, goal <= 100 ms: ${verdict(opening <= 100)}`);
  console.log(`search keystroke to paint: p95 ${p95.toFixed(1)} ms over ${keystrokes.length} keys, goal <= 50 ms: ${verdict(p95 <= 50)}`);
  console.log(
    `${LIVE} live entries at once: the last shown ${burst.toFixed(1)} ms after the first arrived, longest frame ${longest.toFixed(1)} ms, goal <= 100 ms: ${verdict(longest <= 100)}`,
  );
  console.log(`heap of the page after collection: ${mb(heapBytes)} MB with ${ENTRIES + LIVE} entries`);
  console.log(
    `heap of the page after collection with ${HEAP_ENTRIES} entries: ${mb(largeHeap)} MB, goal <= 150 MB: ${verdict(largeHeap <= 150 * 1024 * 1024)}`,
  );
} finally {
  await browser.close();
  await program.stop();
  rmSync(folder, { recursive: true, force: true });
}
