// Starts the program's server with the embedded front end (the harness built
// next to the program) and Debian's Chromium, for the browser tests.
import { spawn } from "node:child_process";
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

export async function startProgram(args = []) {
  const binary = process.env.QUELB_FRONTEND_HARNESS;
  if (!binary) throw new Error("QUELB_FRONTEND_HARNESS names the harness program");
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"] });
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
