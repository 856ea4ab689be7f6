// The project list with many projects: 300 and 3,000 projects of every type,
// answered by the harness from a file, in Debian's Chromium at 1280x800, in
// the list view and in the grid view. In each round, for each view and each
// number of projects:
//  1. time from the answer's arrival to the frame after the one that first
//     shows the list's first row or card: the rows or cards drawn, laid out
//     and painted. Goal: <= 100 ms with 3,000 projects.
//  2. a search keystroke, from the key event to the next paint (Event Timing),
//     p95 over the keystrokes: typing narrows the list to a few projects, and
//     erasing widens it back to all of them, each key drawing other rows.
//     Goal: <= 100 ms with 3,000, within which an answer to a key is felt as
//     immediate.
//
//   COUNTS=300,3000 VIEWS=List,Grid ROUNDS=5 bench_project_list
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { startProgram } = await import(join(here, "../../frontend/e2e/harness.mjs"));
const { keyDurationProbe, startChromium, typeAndErase } = await import(join(here, "chromium-pipe.mjs"));
const { median, percentile, verdict } = await import(join(here, "figures.mjs"));
const { knob, smoke } = await import(join(here, "smoke.mjs"));
const COUNTS = (process.env.COUNTS ?? (smoke ? "50,300" : "300,3000")).split(",").map(Number);
const ROUNDS = knob("ROUNDS", 5, 1);
const VIEWS = (process.env.VIEWS ?? "List,Grid").split(",");
// Typed one key at a time, then erased the same way.
const KEYSTROKES = ["1234", "ject 2"];

const TYPES = ["Avatars", "Worlds", "LegacyWorlds", "UpmAvatars", "LegacySdk2", "Unknown"];
const UNITY = ["2022.3.22f1", "2019.4.31f1", "2017.4.40f1", "6000.0.23f1"];
const NOW = Date.UTC(2026, 11, 1);
const projectsAnswer = (count) =>
  JSON.stringify(
    Array.from({ length: count }, (_, i) => ({
      name: `Project ${String(i).padStart(4, "0")}`,
      path: `/home/someone/Unity Projects/Project ${String(i).padStart(4, "0")}`,
      project_type: TYPES[i % TYPES.length],
      unity: UNITY[(i * 7) % UNITY.length],
      unity_revision: null,
      last_modified: NOW - Math.floor(i ** 1.8) * 60_000,
      created_at: NOW - 400 * 86_400_000 - i * 3_600_000,
      favorite: i % 97 === 3,
      is_exists: i % 211 !== 5,
      is_valid: true,
    })),
  );

// Notes when the answer with the projects arrives, before the page reads it;
// finds the frame in which a condition first holds.
const pageProbe = (answerAbove) => {
  const Native = window.WebSocket;
  window.__answers = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (typeof e.data === "string" && e.data.length > answerAbove) window.__answers.push(performance.now());
      });
    }
  };
  // The frame after the one in which `predicate` first holds: the one before
  // it has been laid out and painted.
  window.__frameAfter = (predicate) =>
    new Promise((resolve) => {
      const check = () => {
        if (!predicate()) return requestAnimationFrame(check);
        requestAnimationFrame(resolve);
      };
      requestAnimationFrame(check);
    });
};

const folder = mkdtempSync(join(tmpdir(), "quelb-bench-projects-"));
const projectsFile = join(folder, "projects.json");
const viewModeFile = join(folder, "view-mode.json");
writeFileSync(projectsFile, "[]");
// No error entry of the harness's own: its toast would be drawn beside what is measured.
const program = await startProgram([
  "--empty-log",
  "--answer",
  `environment_projects=${projectsFile}`,
  "--answer",
  `environment_project_view_mode=${viewModeFile}`,
]);
const browser = await startChromium(join(folder, "chromium"));
// The rows or cards in view are drawn together: the first of them stands for all.
const FIRST = { List: "tbody tr[data-project-path]", Grid: "div[data-project-path]" };

// Opens the project list on `count` projects in `view`: answers the time from
// the answer's arrival to the frame after the one that shows the first row or card.
async function openList(view, count) {
  const text = projectsAnswer(count);
  writeFileSync(projectsFile, text);
  writeFileSync(viewModeFile, JSON.stringify(view));
  const page = await browser.newPage({ width: 1280, height: 800 });
  await page.goto(program.authUrl);
  // Every other answer is far shorter than half the projects.
  await page.call("Page.addScriptToEvaluateOnNewDocument", { source: `(${pageProbe})(${Math.floor(text.length / 2)});\n${keyDurationProbe}` });
  await page.goto(`${program.origin}/projects/`);
  const shown = await page.evaluate(`window.__frameAfter(() => document.querySelector(${JSON.stringify(FIRST[view])}))`);
  const answeredAt = await page.evaluate("window.__answers[0]");
  return { page, opening: shown - answeredAt };
}

try {
  const cases = VIEWS.flatMap((view) => COUNTS.map((count) => ({ view, count })));
  const figures = new Map(cases.map((c) => [c, { openings: [], keystrokes: [], drawn: 0 }]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of cases) {
      const figure = figures.get(c);
      const { page, opening } = await openList(c.view, c.count);
      figure.openings.push(opening);
      figure.drawn = Math.max(figure.drawn, await page.evaluate(`document.querySelectorAll("[data-project-path]").length`));
      figure.keystrokes.push(...(await typeAndErase(page, KEYSTROKES)));
      await page.close();
    }
  }
  const largest = Math.max(...COUNTS);
  for (const [{ view, count }, { openings, keystrokes, drawn }] of figures) {
    const opening = median(openings);
    const p95 = percentile(keystrokes, 95);
    const goal = (ok) => (count === largest ? `: ${verdict(ok)}` : "");
    const drawnWhat = view === "Grid" ? "cards" : "rows";
    console.log(`${view.toLowerCase()} view, ${count} projects; medians of ${ROUNDS} rounds; at most ${drawn} ${drawnWhat} drawn`);
    console.log(`  answer to the list painted: ${opening.toFixed(1)} ms${count === largest ? ", goal <= 100 ms" : ""}${goal(opening <= 100)}`);
    console.log(`  search keystroke to paint: p95 ${p95.toFixed(1)} ms over ${keystrokes.length} keys${count === largest ? ", goal <= 100 ms" : ""}${goal(p95 <= 100)}`);
  }
} finally {
  await browser.close();
  await program.stop();
  rmSync(folder, { recursive: true, force: true });
}
