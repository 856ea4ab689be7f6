// Debian's Chromium for the front-end benchmarks, driven through its DevTools
// protocol on a pipe.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { CHROMIUM, CHROMIUM_ARGS } = await import(join(here, "../../frontend/e2e/harness.mjs"));

// Without a test framework: a framework's network tracking copies every
// WebSocket message into the protocol on the page's main thread, which for a
// 28 MB answer or thousands of events costs more than the page's own work and
// which the program's window never pays. The profile lives in `userDataDir`.
export async function startChromium(userDataDir) {
  const child = spawn(CHROMIUM, [...CHROMIUM_ARGS, "--headless", "--remote-debugging-pipe", `--user-data-dir=${userDataDir}`], {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  const [toChromium, fromChromium] = [child.stdio[3], child.stdio[4]];
  let nextId = 1;
  const waiting = new Map();
  const listeners = [];
  let buffered = "";
  fromChromium.on("data", (chunk) => {
    buffered += chunk.toString("utf8");
    for (let end = buffered.indexOf("\0"); end >= 0; end = buffered.indexOf("\0")) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined) {
        const { resolve, reject, method } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      } else {
        for (const listener of [...listeners]) listener(message);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      toChromium.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    async newPage({ width = 1100, height = 700 } = {}) {
      const { browserContextId } = await send("Target.createBrowserContext");
      const { targetId } = await send("Target.createTarget", { url: "about:blank", browserContextId });
      const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
      const call = (method, params) => send(method, params, sessionId);
      const on = (method, handler) => listeners.push((m) => m.sessionId === sessionId && m.method === method && handler(m.params));
      await call("Page.enable");
      await call("Runtime.enable");
      await call("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
      const evaluate = async (expression) => {
        const { result, exceptionDetails } = await call("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
        if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
        return result.value;
      };
      const goto = async (url) => {
        const loaded = new Promise((resolve) => on("Page.loadEventFired", resolve));
        await call("Page.navigate", { url });
        await loaded;
      };
      return { call, on, evaluate, goto, close: () => send("Target.disposeBrowserContext", { browserContextId }) };
    },
    async close() {
      await send("Browser.close").catch(() => {});
      await exited;
    },
  };
}

// Key events as a keyboard sends them to `page`, each answered once the page
// handled it.
const KEYS = { Backspace: { code: "Backspace", keyCode: 8 } };
export async function press(page, key) {
  const known = KEYS[key];
  const code = known?.code ?? `Key${key.toUpperCase()}`;
  const keyCode = known?.keyCode ?? key.toUpperCase().charCodeAt(0);
  const text = known ? undefined : key;
  await page.call("Input.dispatchKeyEvent", { type: "keyDown", key, code, windowsVirtualKeyCode: keyCode, text });
  await page.call("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
}

// Evaluated in a page: resolves after the next paint.
export const nextPaint = "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))";

// Added to a page before it loads (Page.addScriptToEvaluateOnNewDocument):
// keeps the key events Event Timing reports, those of 16 ms or more from their
// dispatch to the paint after them, in window.__keyDurations.
export const keyDurationProbe = `window.__keyDurations = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.name === "keydown" || entry.name === "keypress" || entry.name === "keyup") window.__keyDurations.push(entry);
  }
}).observe({ type: "event", durationThreshold: 16, buffered: true });`;

// Types each of `keystrokes` into the page's search box and erases it again,
// each key awaited to its paint; `during` runs around the typing (to profile
// or trace it). Answers each key's time from its event to the paint after it,
// from the page's key probe.
export async function typeAndErase(page, keystrokes, during = async (type) => type()) {
  await page.evaluate(`window.__keyDurations = []; document.querySelector('input[type="search"]').focus()`);
  await during(async () => {
    for (const text of keystrokes) {
      for (const key of text) {
        await press(page, key);
        await page.evaluate(nextPaint);
      }
      for (let k = 0; k < text.length; k++) {
        await press(page, "Backspace");
        await page.evaluate(nextPaint);
      }
    }
  });
  const typed = await page.evaluate(`(() => {
    // One interaction per key: the longest of its events.
    const byInteraction = new Map();
    for (const e of window.__keyDurations) {
      if (!e.interactionId) continue;
      byInteraction.set(e.interactionId, Math.max(byInteraction.get(e.interactionId) ?? 0, e.duration));
    }
    return { count: byInteraction.size, durations: [...byInteraction.values()], search: document.querySelector('input[type="search"]').value };
  })()`);
  if (typed.search !== "") throw new Error(`the search box holds "${typed.search}" after typing and erasing`);
  const presses = keystrokes.reduce((n, t) => n + 2 * t.length, 0);
  // Keys below Event Timing's 16 ms threshold are not reported: they count as 16 ms.
  return [...typed.durations, ...Array(Math.max(0, presses - typed.count)).fill(16)];
}
