// A backup's progress dialog under one report per file: the harness reports
// 16,000 files within 3 seconds (as the program does for a large project, one
// event per file and folder, unthrottled), and the projects page in Debian's
// Chromium at 1280x800 draws the dialog meanwhile. Each round runs the stream
// twice in one page: once into the dialog, and once into a connection of its
// own that only parses each message and draws nothing, which is what the
// messages alone cost on this machine (a busy machine drops frames with
// either). The rounds run on the machine as it is, then again with BUSY more
// cores kept busy by processes of the benchmark's own. Measured over each
// stream to its last message, from the first frame that shows a report
// (opening the dialog is not counted):
//  1. the dialog's updates (commits that change its text) against the frames
//     drawn. Goal: at most one update per frame.
//  2. the last report drawn. Goal: the last one sent.
//  3. the share of frames dropped (the frames a steady display would have
//     drawn in the longer gaps, against all it would have drawn). Goal: the
//     median of the rounds <= 5 %, quiet and busy.
//  4. the longest frame (the time between two animation frames). Goal: the
//     median of the rounds two frames at most (33 ms at 60 Hz: one frame
//     dropped), quiet and busy.
//
//   EVENTS=16000 MILLISECONDS=3000 ROUNDS=5 BUSY=4 bench_progress
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { startProgram } = await import(join(here, "../../frontend/e2e/harness.mjs"));
const { startChromium } = await import(join(here, "chromium-pipe.mjs"));
const { median, verdict } = await import(join(here, "figures.mjs"));
const { knob } = await import(join(here, "smoke.mjs"));
const { startBusyCores } = await import(join(here, "busy.mjs"));
const EVENTS = knob("EVENTS", 16000, 500);
const MILLISECONDS = knob("MILLISECONDS", 3000, 300);
const ROUNDS = knob("ROUNDS", 5, 1);
// The pause between a round's two streams, for the page to settle.
const SETTLE = knob("SETTLE", 2500, 500);
// The cores kept busy in the second half of the rounds.
const BUSY = knob("BUSY", 4, 1);

// Notes the time of every message of every connection with the number of
// events it carries (counted without parsing it, so the probe adds little to
// each; the program may send several events in one message), every animation
// frame with the furthest report the dialog shows then, and each commit that
// changed the dialog.
const pageProbe = () => {
  const Native = window.WebSocket;
  const messages = (window.__messages = []);
  const events = (window.__events = []);
  const marker = '"type":"event"';
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        let count = 0;
        for (let at = e.data.indexOf(marker); at >= 0; at = e.data.indexOf(marker, at + marker.length)) count++;
        messages.push(performance.now());
        events.push(count);
      });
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
// message (one event, or a list of them) and draws nothing.
const intoNothing = `(() => {
  const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const secret = Uint8Array.from(sessionStorage.getItem("quelb-session").match(/../g), (pair) => parseInt(pair, 16));
  const nonce = hex(crypto.getRandomValues(new Uint8Array(32)));
  const socket = new WebSocket(\`ws://\${location.host}/ipc\`, ["quelb", \`quelb-hello.\${nonce}\`]);
  const channel = "async_call:bench";
  // Signs in as the page does (frontend/src/lib/session.ts), then asks for the stream.
  const signIn = async (hello) => {
    const key = await crypto.subtle.importKey("raw", secret, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    const proof = await crypto.subtle.sign("HMAC", key, new TextEncoder().encode(\`quelb page\\n\${nonce}\\n\${hello.nonce}\`));
    socket.send(JSON.stringify({ type: "sign-in", proof: hex(proof) }));
    socket.send(JSON.stringify({ type: "listen", id: 1, event: \`\${channel}:progress\` }));
    socket.send(JSON.stringify({ type: "listen", id: 2, event: \`\${channel}:finished\` }));
    socket.send(JSON.stringify({ type: "invoke", id: 3, command: "project_create_backup", args: { channel, projectPath: "/harness/Fresh" } }));
  };
  socket.onmessage = (e) => {
    const parsed = JSON.parse(e.data);
    for (const message of Array.isArray(parsed) ? parsed : [parsed]) {
      if (message.type === "hello") void signIn(message);
      if (message.type === "event" && message.event === \`\${channel}:finished\`) socket.close();
    }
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

// Starts a stream and measures it until its last message, once all its
// events have come and no message has for half a second: from the first
// message after the start, or for the dialog from the first frame that shows
// a report, so that opening the dialog, which any dialog costs, is not
// counted.
async function measure(page, start, period) {
  const started = await page.evaluate(`(() => {
    window.__firstDrawn = null;
    window.__since = window.__messages.length;
    ${start};
    return performance.now();
  })()`);
  const events = `window.__events.slice(window.__since).reduce((a, b) => a + b, 0)`;
  await poll(page, `${events} >= ${EVENTS} && performance.now() - window.__messages.at(-1) > 500`, MILLISECONDS + 60_000);
  const r = await page.evaluate(`(() => {
    const messages = window.__messages.slice(window.__since);
    const [first, last] = [window.__firstDrawn ?? messages[0], messages.at(-1)];
    const frames = window.__frames.filter((t) => t >= first && t <= last);
    return {
      messages: messages.length,
      events: ${events},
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

// One round in a fresh page: both streams, in the order the round's number
// gives, so that neither always meets a warmer page.
async function round(browser, program, number) {
  const page = await browser.newPage({ width: 1280, height: 800 });
  try {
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
    const dialogFirst = number % 2 === 0;
    const first = await measure(page, dialogFirst ? intoDialog : intoNothing, period);
    await page.evaluate(`new Promise((r) => setTimeout(r, ${SETTLE}))`);
    const second = await measure(page, dialogFirst ? intoNothing : intoDialog, period);
    return dialogFirst ? { dialog: first, nothing: second, period } : { dialog: second, nothing: first, period };
  } finally {
    await page.close();
  }
}

const folder = mkdtempSync(join(tmpdir(), "quelb-bench-progress-"));
// No earlier log entries: the harness's own error entry would stand in an
// error toast, animated, beside the dialog while it is measured.
const program = await startProgram(["--backup-progress", `${EVENTS}:${MILLISECONDS}`, "--empty-log"]);
const browser = await startChromium(join(folder, "chromium"));
try {
  const runs = { quiet: [], busy: [] };
  for (let i = 0; i < ROUNDS; i++) runs.quiet.push(await round(browser, program, i));
  const busy = startBusyCores(BUSY);
  try {
    for (let i = 0; i < ROUNDS; i++) runs.busy.push(await round(browser, program, i));
  } finally {
    await busy.stop();
  }

  const line = (r) =>
    `${r.events} reports in ${r.messages} messages in ${r.duration.toFixed(0)} ms, ${r.frames} frames, longest ${r.longest.toFixed(1)} ms, ` +
    `${(100 * r.dropped).toFixed(1)} % dropped`;
  console.log(`${EVENTS} file reports sent within ${MILLISECONDS} ms, one event each; ${ROUNDS} rounds at 1280x800 as the machine is, ${ROUNDS} with ${BUSY} more cores busy`);
  const all = [...runs.quiet, ...runs.busy];
  for (const [load, rounds] of Object.entries(runs)) {
    rounds.forEach((r, i) => {
      console.log(
        `  ${load} round ${i + 1}: dialog: ${line(r.dialog)}, ${r.dialog.updates} updates, last drawn ${r.dialog.drawn}, ` +
          `first drawn ${r.dialog.opening.toFixed(0)} ms after the first message`,
      );
      console.log(`${" ".repeat(load.length + 11)}messages alone: ${line(r.nothing)}`);
    });
  }
  const perFrame = Math.max(...all.map((r) => r.dialog.updates / r.dialog.frames));
  const lastDrawn = Math.min(...all.map((r) => r.dialog.drawn));
  console.log(`dialog updates per frame drawn, highest: ${perFrame.toFixed(2)}, goal <= 1: ${verdict(perFrame <= 1)}`);
  console.log(`last report drawn, lowest of rounds: ${lastDrawn} of ${EVENTS}, goal all: ${verdict(lastDrawn === EVENTS)}`);
  for (const [load, rounds] of Object.entries(runs)) {
    const label = load === "quiet" ? "as the machine is" : `${BUSY} more cores busy`;
    const dropped = median(rounds.map((r) => r.dialog.dropped));
    const droppedAlone = median(rounds.map((r) => r.nothing.dropped));
    const longest = median(rounds.map((r) => r.dialog.longest));
    const longestAlone = median(rounds.map((r) => r.nothing.longest));
    // A gap of two periods is one frame dropped.
    const frames = median(rounds.map((r) => Math.round(r.dialog.longest / r.period)));
    console.log(
      `frames dropped, ${label}, medians: ${(100 * dropped).toFixed(1)} % with the dialog (${(100 * droppedAlone).toFixed(1)} % for the messages alone), ` +
        `goal <= 5 %: ${verdict(dropped <= 0.05)}`,
    );
    console.log(
      `longest frame, ${label}, medians: ${longest.toFixed(1)} ms with the dialog (${longestAlone.toFixed(1)} ms for the messages alone), ` +
        `goal <= 33 ms (two frames): ${verdict(frames <= 2)}`,
    );
  }
} finally {
  await browser.close();
  await program.stop();
  rmSync(folder, { recursive: true, force: true });
}
