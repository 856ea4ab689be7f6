// Starts the program (the harness built next to it with stand-in commands,
// or the real program's test-hooks build in a home of its own) and Debian's
// Chromium, for the browser tests and the front-end benchmarks.
import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { startRepositoryServer } from "./repository-server.mjs";

export const CHROMIUM = process.env.QUELB_CHROMIUM ?? "/usr/bin/chromium";

// How long a test waits for what it needs (a line of the program, an element,
// a file) before it gives up: a guard against a hang, never a verdict on speed.
// CI may run the tests on a machine so busy that a step taking a second alone
// takes tens of seconds.
export const PATIENCE_MS = 120_000;
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// The harness program, built next to the program with stand-in commands. The
// real program starts through startRealProgram below.
export async function startProgram(args = [], { env = {} } = {}) {
  const binary = process.env.QUELB_FRONTEND_HARNESS;
  if (!binary) throw new Error("QUELB_FRONTEND_HARNESS names the program to test");
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, ...env } });
  // The harness ends with its input.
  const program = await watchProgram(child, { stop: (c) => c.stdin.end() });
  return {
    ...program,
    // Sends an event to the signed-in pages, as the program does.
    emit: (event, payload) => child.stdin.write(`emit ${event} ${JSON.stringify(payload)}\n`),
  };
}

// Follows a started program's output until it prints its signed-in address.
async function watchProgram(child, { stop }) {
  const lines = [];
  const waiters = [];
  let exited = false;
  child.on("exit", () => {
    exited = true;
    for (const w of [...waiters]) w();
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  const waitForLine = async (predicate, timeoutMs = PATIENCE_MS) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = lines.find(predicate);
      if (found) return found;
      if (exited) throw new Error(`the program ended; it printed ${JSON.stringify(lines)}`);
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
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exit = once(child, "exit");
      stop(child);
      await exit;
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A signed-in page: the program's address hands the page its session.
export async function openProgram(browser, program, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, ...options });
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  await page.goto(program.authUrl);
  return { context, page, problems };
}

// The real program (its test-hooks build) without a window, in a home of its
// own: HOME and the XDG folders point into `home`, so its data folder, its
// single-instance socket and its lock files are the test's alone.
export const DATA_FOLDER_NAME = "DEZavuVereridAvudavodi";

export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "quelb-e2e-"));
  const folders = {
    home: root,
    data: join(root, "data"),
    config: join(root, "config"),
    runtime: join(root, "runtime"),
    cache: join(root, "cache"),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  const answers = join(root, "dialog-answers.txt");
  writeFileSync(answers, "");
  return {
    ...folders,
    root,
    dataFolder: join(folders.data, DATA_FOLDER_NAME),
    answers,
    dialogLog: join(root, "dialog-log.txt"),
    // The answers of the native dialogs from now on, in order.
    setDialogAnswers: (list) => writeFileSync(answers, list.map((a) => `${a}\n`).join("")),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Writes a file below the data folder (folders created), JSON for non-strings.
export function writeDataFile(home, relativePath, content) {
  const path = join(home.dataFolder, relativePath);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, typeof content === "string" ? content : JSON.stringify(content, null, 2));
  return path;
}

// The native dialogs of the program answer from a file, in order: a path, or
// "cancel". An answer appended before the dialog opens is the one it gives.
export function answerNextDialog(home, answer) {
  appendFileSync(home.answers, `${answer}\n`);
}

// Where the program asks whether there is a newer release.
export const UPDATER_URL_OVERRIDE = "___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___";

// Starts the program in `home`, with `args` after --headless and `env` added
// to its environment. A restart in the same home keeps its data, and the
// dialog answers start again from the first line. With `scriptedDialogs`
// false the dialogs are the pages' own choosers, as for a user.
//
// Unless `env` says where, the program's update check asks a server of the
// test's own, which answers that there is no update. Nothing leaves the
// machine, and no page shows the errors of a release server it cannot
// reach: every page asks when it opens and shows them as toasts, with all
// those that came before it, and a toast that slides under the pointer
// between a click's press and its release takes the click from the button.
export async function startRealProgram(home, { env = {}, args = [], scriptedDialogs = true } = {}) {
  const binary = process.env.QUELB_PROGRAM;
  if (!binary) throw new Error("QUELB_PROGRAM names the program's test-hooks build");
  let releases = UPDATER_URL_OVERRIDE in env ? null : await startRepositoryServer({ id: "releases", name: "Releases", packages: {} });
  const childEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_RUNTIME_DIR: home.runtime,
    XDG_CACHE_HOME: home.cache,
    TMPDIR: home.home,
    ...(scriptedDialogs ? { QUELB_TEST_DIALOG_ANSWERS: home.answers, QUELB_TEST_DIALOG_LOG: home.dialogLog } : {}),
    ...(releases ? { [UPDATER_URL_OVERRIDE]: `${releases.origin}/release.json` } : {}),
    ...env,
  };
  try {
    const program = await watchProgram(spawn(binary, ["--headless", ...args], { env: childEnv, stdio: ["ignore", "pipe", "inherit"] }), {
      stop: (child) => child.kill("SIGTERM"),
    });
    return {
      ...program,
      async stop() {
        await program.stop();
        const stopping = releases;
        releases = null;
        await stopping?.stop();
      },
    };
  } catch (error) {
    await releases?.stop();
    throw error;
  }
}

// Calls one of the program's commands from a signed-in page over a connection
// of its own, for the state that no page sets yet; rejects with the program's
// error. It signs in as the page does (src/lib/session.ts), trusting the
// test's own program without checking its proof.
export async function invokeCommand(page, command, args = {}) {
  return page.evaluate(
    ({ command, args }) =>
      new Promise((resolve, reject) => {
        const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
        const secret = Uint8Array.from(sessionStorage.getItem("quelb-session").match(/../g), (pair) => parseInt(pair, 16));
        const nonce = hex(crypto.getRandomValues(new Uint8Array(32)));
        const socket = new WebSocket(`ws://${location.host}/ipc`, ["quelb", `quelb-hello.${nonce}`]);
        socket.onmessage = async (e) => {
          const message = JSON.parse(e.data);
          if (message.type === "hello") {
            const key = await crypto.subtle.importKey("raw", secret, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
            const proof = await crypto.subtle.sign("HMAC", key, new TextEncoder().encode(`quelb page\n${nonce}\n${message.nonce}`));
            socket.send(JSON.stringify({ type: "sign-in", proof: hex(proof) }));
            socket.send(JSON.stringify({ type: "invoke", id: 1, command, args }));
            return;
          }
          if (message.id !== 1) return;
          socket.close();
          if (message.type === "ok") resolve(message.value ?? null);
          else reject(new Error(`${command}: ${JSON.stringify(message.error)}`));
        };
        socket.onerror = () => reject(new Error(`${command}: the connection failed`));
      }),
    { command, args },
  );
}

// The page's own problems, without the program's error log entries that the
// page passes on to the console (a release server that a test has stopped,
// and commands still being built, answer an error).
export function ownProblems(problems) {
  return problems.filter((p) => !p.startsWith("console: {type: Unrecoverable, message: "));
}
