// Front-end benchmark.
//  1. Sizes, brotli-compressed as the program stores them: the start path
//     (the files the page asked for before it first drew the project list)
//     and the whole bundle. Goals: start path <= 150 KB in <= 15 files, whole
//     bundle <= 450 KB.
//  2. Time from the document's response to the first contentful paint of the
//     project list, in the program and in `vite preview` serving the same
//     build, alternating in one browser. The program's page is opened after
//     the sign-in, which, as the program's own does, lands on the project
//     list and draws it: the page's files were loaded and its code run once
//     in the same profile (the program lets a browser keep its hashed files);
//     the preview's is a first load. Goal: program <= 0.5 x preview. The
//     program's next load in the same profile, which reads the code cache
//     the measured one wrote, is printed beside it for reference.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "../../frontend");
const { launchBrowser, startProgram } = await import(join(frontend, "e2e/harness.mjs"));
const { median, verdict } = await import(join(here, "figures.mjs"));
const { knob } = await import(join(here, "smoke.mjs"));
const out = process.env.QUELB_FRONTEND_OUT;
// The first round warms the browser and is not counted, unless it is the only one.
const ROUNDS = knob("ROUNDS", 21, 1);
// The program stores its files at brotli's best; a smoke run's sizes need not be exact.
const QUALITY = knob("QUALITY", 11, 4);
if (!out) throw new Error("QUELB_FRONTEND_OUT names the built front end");

const files = (dir) =>
  readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
const compressed = new Map(
  files(out).map((f) => [
    "/" + relative(out, f).split(sep).join("/"),
    brotliCompressSync(readFileSync(f), { params: { [constants.BROTLI_PARAM_QUALITY]: QUALITY, [constants.BROTLI_PARAM_LGWIN]: 22 } }).length,
  ]),
);
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

async function startPreview() {
  const vite = join(frontend, "node_modules/vite/bin/vite.js");
  const child = spawn(process.execPath, [vite, "preview", "--host", "127.0.0.1", "--port", "0", "--strictPort"], {
    cwd: frontend,
    env: { ...process.env, QUELB_FRONTEND_OUT: out },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const origin = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk.toString().replace(/\x1b\[[0-9;]*m/g, "");
      const m = /http:\/\/127\.0\.0\.1:(\d+)/.exec(text);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    });
    child.on("exit", () => reject(new Error(`vite preview ended: ${text}`)));
  });
  return { origin, stop: () => child.kill() };
}

// Notes the frame in which the page first shows a row of the project list.
const listProbe = () => {
  window.__listShown = null;
  const check = (at) => {
    if (document.querySelector("[data-project-path]")) window.__listShown = at;
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
};

// Reports the first contentful paint, in milliseconds after the document's
// first response byte, as a console message naming the document by its time
// origin. The benchmark listens for it rather than running a script in the
// page to ask: such a script lands on the page's main thread while the page
// starts (the program's page has fired its load event before it draws, the
// preview's only after it has its files), and would hold up the paint it
// measures on one side only.
const paintProbe = () => {
  new PerformanceObserver((list) => {
    const paint = list.getEntriesByName("first-contentful-paint")[0];
    if (!paint) return;
    const responseStart = performance.getEntriesByType("navigation")[0].responseStart;
    console.log(`quelb-fcp ${performance.timeOrigin} ${paint.startTime - responseStart}`);
  }).observe({ type: "paint", buffered: true });
};

// The first contentful paint of the document that `page` starts loading after
// `since` (Date.now()): a page opened before it, such as the sign-in's, may
// still report its own.
function contentfulPaint(page, since) {
  return new Promise((resolve) => {
    const listener = (message) => {
      const m = /^quelb-fcp (\S+) (\S+)$/.exec(message.text());
      // The clocks of the browser and of node may differ by a millisecond.
      if (!m || Number(m[1]) < since - 5) return;
      page.off("console", listener);
      resolve(Number(m[2]));
    };
    page.on("console", listener);
  });
}

// The first paint of `url`, after the sign-in when given; with a program
// behind it, also the files asked for before the project list was first
// drawn.
async function firstPaint(browser, url, signIn) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.addInitScript(listProbe);
  await context.addInitScript(paintProbe);
  const page = await context.newPage();
  if (signIn) {
    await page.goto(signIn);
    await page.waitForFunction(() => window.__listShown !== null);
  }
  const painted = contentfulPaint(page, Date.now());
  await page.goto(url);
  const ms = await painted;
  let startPath = [];
  let listMs = null;
  let nextMs = null;
  if (signIn) {
    await page.waitForFunction(() => window.__listShown !== null);
    listMs = await page.evaluate(() => window.__listShown - performance.getEntriesByType("navigation")[0].responseStart);
    startPath = await page.evaluate(() => [
      location.pathname,
      ...performance
        .getEntriesByType("resource")
        .filter((r) => r.startTime < window.__listShown && new URL(r.name).origin === location.origin)
        .map((r) => new URL(r.name).pathname),
    ]);
    // The load after it, as every start of the program after its second
    // with the same build: Chromium has written V8's code cache by now and
    // reads it instead.
    const next = contentfulPaint(page, Date.now());
    await page.goto(url);
    nextMs = await next;
  } else {
    // Without a program that proves the session, the page draws its own
    // notice rather than the list: wait for whatever it draws.
    await page.waitForFunction(() => (document.body?.innerText ?? "").trim().length > 0);
  }
  await context.close();
  return { ms, listMs, nextMs, startPath };
}

// The stand-in's sign-in lands where the program's does once set up. No
// earlier log entries, as in a fresh installation: the stand-in's own error
// entry would stand in an error toast, which the preview never shows.
const program = await startProgram(["--start-page", "/projects/", "--empty-log"]);
const preview = await startPreview();
const browser = await launchBrowser();
try {
  const programTimes = [];
  const listTimes = [];
  const previewTimes = [];
  const nextTimes = [];
  let startPath = [];
  for (let round = 0; round < ROUNDS; round++) {
    const p = await firstPaint(browser, `${program.origin}/projects/`, program.authUrl);
    const s = await firstPaint(browser, `${preview.origin}/projects/`);
    if (round > 0 || ROUNDS === 1) {
      programTimes.push(p.ms);
      listTimes.push(p.listMs);
      nextTimes.push(p.nextMs);
      previewTimes.push(s.ms);
    }
    startPath = p.startPath;
  }
  const startFiles = [...new Set(startPath.map((p) => (p.endsWith("/") ? "/index.html" : p)))].filter((p) => compressed.has(p));
  const startSize = startFiles.reduce((n, f) => n + compressed.get(f), 0);
  const wholeSize = [...compressed.values()].reduce((a, b) => a + b, 0);
  const ratio = median(programTimes) / median(previewTimes);
  const fits = startSize <= 150 * 1024 && startFiles.length <= 15;
  console.log(`start path (${startFiles.length} files): ${kb(startSize)} brotli, goal <= 150 KB in <= 15 files: ${verdict(fits)}`);
  for (const f of startFiles) console.log(`  ${f} ${kb(compressed.get(f))}`);
  console.log(`whole bundle (${compressed.size} files): ${kb(wholeSize)} brotli, goal <= 450 KB: ${verdict(wholeSize <= 450 * 1024)}`);
  console.log(
    `first contentful paint after the document's response, median of ${programTimes.length}: ` +
      `program ${median(programTimes).toFixed(1)} ms, ` +
      `vite preview ${median(previewTimes).toFixed(1)} ms, ratio ${ratio.toFixed(2)}, goal <= 0.5: ${verdict(ratio <= 0.5)}`,
  );
  // What the first paint showed: the list drawn with it, or a frame or more later.
  console.log(`the program's project list first drawn in the frame of ${median(listTimes).toFixed(1)} ms, median`);
  console.log(
    `the program's next load, with V8's code cache read: first contentful paint ${median(nextTimes).toFixed(1)} ms, ` +
      `ratio ${(median(nextTimes) / median(previewTimes)).toFixed(2)} (for reference)`,
  );
} finally {
  await browser.close();
  preview.stop();
  await program.stop();
}
