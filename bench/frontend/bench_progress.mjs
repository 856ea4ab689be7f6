// A backup's progress dialog under one report per file: the harness reports
// 16,000 files within 3 seconds (as the program does for a large project, one
// event per file and folder, unthrottled), and the projects page in Debian's
// Chromium at 1280x800 draws the dialog meanwhile. Each round runs the stream
// twice in one page: once into the dialog, and once into a connection of its
// own that only parses each message and draws nothing, which is what the
// messages alone cost on this machine (a busy machine drops frames with
// either). Measured over each stream to its last message, from the first
// frame that shows a report (opening the dialog is not counted):
//  1. the dialog's updates (commits that change its text) against the frames
//     drawn. Goal: at most one update per frame.
//  2. the last report drawn. Goal: the last one sent.
//  3. the share of frames dropped (the frames a steady display would have
//     drawn in the longer gaps, against all it would have drawn). Goal: the
//     median of the rounds <= 10 %.
//  4. the longest frame (the time between two animation frames). Goal: the
//     median of the rounds <= 50 ms.
//
//   EVENTS=16000 MILLISECONDS=3000 ROUNDS=5 bench_progress
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { startProgram } = await import(join(here, "../../frontend/e2e/harness.mjs"));
const { startChromium } = await import(join(here, "chromium-pipe.mjs"));
const { median, verdict } = await import(join(here, "figures.mjs"));
const { knob } = await import(join(here, "smoke.mjs"));
const EVENTS = knob("EVENTS", 16000, 500);
const MILLISECONDS = knob("MILLISECONDS", 3000, 300);
const ROUNDS = knob("ROUNDS", 5, 1);
// The pause between a round's two streams, for the page to settle.
const SETTLE = knob("SETTLE", 2500, 500);

// Notes the time of every message of every connection (without reading it,
// so the probe adds little to each), every animation frame with the furthest
// report the dialog shows then, and each commit that changed the dialog.
const pageProbe = () => {
  const Native = window.WebSocket;
  const messages = (window.__messages = []);
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", () => messages.push(performance.now()));
    }
  };
  window.__frames = [];
  window.__updates = [];
  window.__drawn = 0;
  window.__firstDrawn = null;
  const frame = (at) => {
    window.__frames.push(at);
    const m = /Processing (\d+)\//.exec(document.querySelector("[role=dialog]")?.textContent ?? "");
    if (m) window.__drawn = Math.max(window.__drawn, Number(m[1]));
    if (window.__drawn > 0) window.__firstDrawn ??= at;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  new MutationObserver((records) => {
    if (records.some((r) => (r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target)?.closest("[role=dialog]"))) {
      window.__updates.push(performance.now());
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

// The stream into the dialog: its Backup button on the first project.
const intoDialog = `[...document.querySelectorAll("button")].find((b) => b.textContent === "Backup").click()`;
// The same stream into a connection of the page's own that parses each
// message and draws nothing.
const intoNothing = `(() => {
  const token = sessionStorage.getItem("quelb-session");
  const socket = new WebSocket(\`ws://\${location.host}/ipc\`, ["quelb", \`quelb-session.\${token}\`]);
  const channel = "async_call:bench";
  socket.onopen = () => {
    socket.send(JSON.stringify({ type: "listen", id: 1, event: \`\${channel}:progress\` }));
    socket.send(JSON.stringify({ type: "listen", id: 2, event: \`\${channel}:finished\` }));
    socket.send(JSON.stringify({ type: "invoke", id: 3, command: "project_create_backup", args: { channel, projectPath: "/harness/Fresh" } }));
  };
  socket.onmessage = (e) => {
    const message = JSON.parse(e.data);
    if (message.type === "event" && message.event === \`\${channel}:finished\`) socket.close();
  };
})()`;

const poll = async (page, expression, timeoutMs) => {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await page.evaluate(expression);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

// Starts a stream and measures it until its last message, once no message
// has come for half a second: from the first message after the start, or for
// the dialog from the first frame that shows a report, so that opening the
// dialog, which any dialog costs, is not counted.
async function measure(page, start, period) {
  const started = await page.evaluate(`(() => { window.__firstDrawn = null; ${start}; return performance.now(); })()`);
  await poll(page, `window.__messages.filter((t) => t >= ${started}).length >= ${EVENTS} && performance.now() - window.__messages.at(-1) > 500`, MILLISECONDS + 60_000);
  const r = await page.evaluate(`(() => {
    const messages = window.__messages.filter((t) => t >= ${started});
    const [first, last] = [window.__firstDrawn ?? messages[0], messages.at(-1)];
    const frames = window.__frames.filter((t) => t >= first && t <= last);
    return {
      messages: messages.length,
      opening: first - messages[0],
      duration: last - first,
      frames: frames.length,
      gaps: frames.slice(1).map((t, i) => t - frames[i]),
      updates: window.__updates.filter((t) => t >= first && t <= last).length,
      drawn: window.__drawn,
    };
  })()`);
  const missed = r.gaps.reduce((n, gap) => n + Math.max(0, Math.round(gap / period) - 1), 0);
  return { ...r, longest: Math.max(...r.gaps), dropped: missed / (r.frames + missed) };
}

const folder = mkdtempSync(join(tmpdir(), "quelb-bench-progress-"));
const program = await startProgram(["--backup-progress", `${EVENTS}:${MILLISECONDS}`]);
const browser = await startChromium(join(folder, "chromium"));
try {
  const dialog = [];
  const nothing = [];
  for (let round = 0; round < ROUNDS; round++) {
    const page = await browser.newPage({ width: 1280, height: 800 });
    await page.goto(program.authUrl);
    await page.call("Page.addScriptToEvaluateOnNewDocument", { source: `(${pageProbe})()` });
    await page.goto(`${program.origin}/projects/`);
    await poll(page, `[...document.querySelectorAll("button")].some((b) => b.textContent === "Backup")`, 30_000);
    // The display's own period, from a second of the idle page.
    await page.evaluate("new Promise((r) => setTimeout(r, 1000))");
    const period = await page.evaluate(`(() => {
      const f = window.__frames.slice(-50);
      return f.slice(1).map((t, i) => t - f[i]).sort((a, b) => a - b)[24];
    })()`);
    // Alternating which goes first, so neither always meets a warmer page.
    const [a, b] = round % 2 === 0 ? [intoDialog, intoNothing] : [intoNothing, intoDialog];
    const first = await measure(page, a, period);
    await page.evaluate(`new Promise((r) => setTimeout(r, ${SETTLE}))`);
    const second = await measure(page, b, period);
    dialog.push(a === intoDialog ? first : second);
    nothing.push(a === intoDialog ? second : first);
    await page.close();
  }

  const line = (r) =>
    `${r.messages} messages in ${r.duration.toFixed(0)} ms, ${r.frames} frames, longest ${r.longest.toFixed(1)} ms, ` +
    `${(100 * r.dropped).toFixed(1)} % dropped`;
  console.log(`${EVENTS} file reports sent within ${MILLISECONDS} ms, one message each; ${ROUNDS} rounds at 1280x800`);
  for (let i = 0; i < ROUNDS; i++) {
    console.log(
      `  round ${i + 1}: dialog: ${line(dialog[i])}, ${dialog[i].updates} updates, last drawn ${dialog[i].drawn}, ` +
        `first drawn ${dialog[i].opening.toFixed(0)} ms after the first message`,
    );
    console.log(`           messages alone: ${line(nothing[i])}`);
  }
  const perFrame = Math.max(...dialog.map((r) => r.updates / r.frames));
  const lastDrawn = Math.min(...dialog.map((r) => r.drawn));
  const dropped = median(dialog.map((r) => r.dropped));
  const droppedAlone = median(nothing.map((r) => r.dropped));
  const longest = median(dialog.map((r) => r.longest));
  const longestAlone = median(nothing.map((r) => r.longest));
  console.log(`dialog updates per frame drawn, highest: ${perFrame.toFixed(2)}, goal <= 1: ${verdict(perFrame <= 1)}`);
  console.log(`last report drawn, lowest of rounds: ${lastDrawn} of ${EVENTS}, goal all: ${verdict(lastDrawn === EVENTS)}`);
  console.log(
    `frames dropped, medians: ${(100 * dropped).toFixed(1)} % with the dialog (${(100 * droppedAlone).toFixed(1)} % for the messages alone), ` +
      `goal <= 10 %: ${verdict(dropped <= 0.1)}`,
  );
  console.log(
    `longest frame, medians: ${longest.toFixed(1)} ms with the dialog (${longestAlone.toFixed(1)} ms for the messages alone), ` +
      `goal <= 50 ms: ${verdict(longest <= 50)}`,
  );
} finally {
  await browser.close();
  await program.stop();
  rmSync(folder, { recursive: true, force: true });
}
