// Starts the program's server with the embedded front end (the harness built
// next to the program) and Debian's Chromium, for the browser tests.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.QUELB_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// The harness program by default; `real` starts the program itself (its
// test-hooks build, without a window) with `env` added to the environment.
export async function startProgram(args = [], { real = false, env = {} } = {}) {
  const variable = real ? "QUELB_PROGRAM" : "QUELB_FRONTEND_HARNESS";
  const binary = process.env[variable];
  if (!binary) throw new Error(`${variable} names the program to test`);
  const child = spawn(binary, real ? ["--headless", ...args] : args, {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ...env },
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  const waitForLine = async (predicate, timeoutMs = 10_000) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = lines.find(predicate);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no line of the program matched; it printed ${JSON.stringify(lines)}`);
      await new Promise((resolve) => {
        waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  };
  const first = await waitForLine((l) => l.startsWith("QUELB: "));
  const authUrl = first.slice("QUELB: ".length);
  const origin = new URL(authUrl).origin;
  return {
    authUrl,
    origin,
    lines,
    waitForLine,
    async stop() {
      child.stdin.end();
      // The program runs until it is told to stop; the harness ends with its input.
      if (real && child.exitCode === null) child.kill("SIGTERM");
      if (child.exitCode === null) await once(child, "exit");
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A signed-in page: the program's one-time address sets the session cookie.
export async function openProgram(browser, program, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, ...options });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  await page.goto(program.authUrl);
  return { context, page, problems };
}

// A home of its own for the real program: every folder it reads or writes
// (data, configuration, runtime, cache) starts empty under `root`.
export function emptyHome(root) {
  const folders = { HOME: "home", XDG_DATA_HOME: "data", XDG_CONFIG_HOME: "config", XDG_CACHE_HOME: "cache", XDG_RUNTIME_DIR: "run" };
  const env = {};
  for (const [name, folder] of Object.entries(folders)) {
    env[name] = join(root, folder);
    mkdirSync(env[name], { recursive: true, mode: 0o700 });
  }
  return env;
}

// The page's own problems, without the program's error log entries that the
// page passes on to the console (in the test's empty home the program cannot
// reach its release server, and commands still being built answer an error),
// and without the style element a modal dialog's scroll lock tries to add,
// which the content policy refuses (the dialog works; the page behind it
// still scrolls).
export function ownProblems(problems) {
  return problems.filter(
    (p) => !p.startsWith("console: {type: Unrecoverable, message: ") && !p.startsWith("console: Applying inline style violates"),
  );
}
