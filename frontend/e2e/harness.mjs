// Starts the program (the harness built next to it with stand-in commands,
// or the real program's test-hooks build in a home of its own) and Debian's
// Chromium, for the browser tests and the front-end benchmarks.
import { spawn } from "node:child_process";
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, afterEach } from "node:test";
import { Ajv } from "ajv";
import { chromium } from "playwright-core";
import { startRepositoryServer } from "./repository-server.mjs";
import { track } from "./running.mjs";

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
  let stopping = false;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  // Ended by the test runner if its test or file does not stop it.
  const untrack = track(`the program ${basename(child.spawnfile)}`, () => {
    stopping = true;
    child.kill("SIGKILL");
    return ended;
  });
  child.on("exit", (code, signal) => {
    untrack();
    exited = true;
    for (const w of [...waiters]) w();
    // A program that ends before its test stops it (a crash, a kill) fails
    // the test it ends in, saying how, rather than only the page's next call.
    if (!stopping) unexpected.push(`the program ended before its test stopped it: exit code ${code}, signal ${signal}`);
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
    pid: child.pid,
    lines,
    waitForLine,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      stopping = true;
      const exit = once(child, "exit");
      stop(child);
      await exit;
    },
  };
}

export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  // Ended by the test runner if its test or file does not close it.
  browser.on(
    "disconnected",
    track("a browser", () => browser.close()),
  );
  return browser;
}

// A signed-in page: the program's address hands the page its session. What
// the real program sends its pages is checked against the answer shapes.
// `options` are the browser context's; `beforeSignIn(page)` runs before the
// page first loads. (The type makes the page's own type known to ESLint's
// rules about promises, whoever calls this.)
/** @param {import("playwright-core").Browser} browser */
export async function openProgram(browser, program, options = {}, { beforeSignIn } = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, ...options });
  context.setDefaultTimeout(PATIENCE_MS);
  if (program.checkMessages) context.on("page", (page) => page.on("websocket", program.checkMessages));
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  await context.addInitScript(recordToasts);
  await beforeSignIn?.(page);
  await page.goto(program.authUrl);
  return { context, page, problems };
}

// Every toast a document draws, in order, as its text: a toast closes itself
// three seconds after it is drawn, and a test on a busy machine may look for
// it only later. Runs in each document of a context, before its own scripts.
function recordToasts() {
  window.toastsDrawn = [];
  // The indices of recorded toasts a wait has already taken.
  window.toastsTaken = new Set();
  const seen = new WeakSet();
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        const toasts = node.matches(".Toastify__toast") ? [node] : node.querySelectorAll(".Toastify__toast");
        for (const toast of toasts) {
          // The library moves a toast within its column as others come and go.
          if (seen.has(toast)) continue;
          seen.add(toast);
          window.toastsDrawn.push(toast.textContent);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// The texts of the toasts the page's document has drawn so far, closed ones too.
export const toastsDrawn = (page) => page.evaluate(() => window.toastsDrawn);

// Waits until the page's document has drawn a toast whose text holds `text`
// (or is `text`, with `exact`; or matches a pattern), even one that has closed
// again. Each wait takes its own toast: waiting twice for one text waits for a
// second such toast. One that never comes fails with the toasts and dialogs
// drawn instead.
export async function toastDrawn(page, text, { exact = false } = {}) {
  const wanted = text instanceof RegExp ? { source: text.source, flags: text.flags } : { text, exact };
  try {
    await page.waitForFunction(
      ({ source, flags, text, exact }) => {
        const pattern = source !== undefined ? new RegExp(source, flags) : null;
        const matches = (t) => (pattern ? pattern.test(t) : exact ? t === text : t.includes(text));
        const index = (window.toastsDrawn ?? []).findIndex((t, i) => !window.toastsTaken.has(i) && matches(t));
        if (index < 0) return false;
        window.toastsTaken.add(index);
        return true;
      },
      wanted,
      { polling: 100 },
    );
  } catch (error) {
    const drawn = await toastsDrawn(page).catch(() => []);
    const dialogs = await page
      .locator("[role=dialog]")
      .allInnerTexts()
      .catch(() => []);
    throw new Error(
      `${error.message}\nno toast ${JSON.stringify(String(text))}; toasts drawn: ${JSON.stringify(drawn)}, dialogs: ${JSON.stringify(dialogs)}`,
      {
        cause: error,
      },
    );
  }
}

// Holds the page's animations still from now on, in this document and those
// it loads later. A toast closes when its progress bar's animation ends, three
// seconds after it is drawn: held, it stays however long a busy machine takes
// to look for it.
export async function holdAnimations(page) {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send("Animation.enable");
  await devtools.send("Animation.setPlaybackRate", { playbackRate: 0 });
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

// What went wrong in the programs of this test file that no test looked for:
// error lines in a real program's log that the test did not declare, messages
// that do not have the shape the front end's types give them, and a program
// that ended before its test stopped it. Each
// test fails on those that came up while it ran (or before it, since the last
// test); the file fails on those that came up after its last test.
const unexpected = [];

function failOnUnexpected() {
  if (unexpected.length === 0) return;
  const found = unexpected.splice(0);
  throw new Error(
    `the program ${found.length === 1 ? "had a problem" : `had ${found.length} problems`} no test expected:\n${found.join("\n")}`,
  );
}

// Only under the test runner: the benchmarks start programs too.
if (process.env.NODE_TEST_CONTEXT) {
  afterEach(failOnUnexpected);
  after(failOnUnexpected);
}

// The error of a call that the program's end cut short.
const CUT_SHORT_BY_THE_END = /^QUELB::commands: command \w+ ended without an answer$/;

// "2026-12-16T08:00:00.123456+00:00 [ERROR] target: message".
const LOG_LINE = /^\d{4}-\d\d-\d\dT\S+ \[\s*([A-Z]+)\] (.*)$/;

// Follows the program's standard error, passing it on, and reports each
// Error entry that none of `expected` (regular expressions, or texts the
// entry holds) matches.
function watchErrorLog(stream, expected) {
  stream.on("data", (chunk) => process.stderr.write(chunk));
  // A test stops its program when it is done, and the calls its page still
  // had running then end without an answer.
  let stopping = false;
  createInterface({ input: stream }).on("line", (line) => {
    const match = LOG_LINE.exec(line);
    if (match?.[2].startsWith("QUELB: stopping on signal ")) stopping = true;
    if (match?.[1] !== "ERROR") return;
    const entry = match[2];
    if (stopping && CUT_SHORT_BY_THE_END.test(entry)) return;
    if (!expected.some((e) => (e instanceof RegExp ? e.test(entry) : entry.includes(e)))) unexpected.push(`error logged: ${entry}`);
  });
}

// The JSON Schema of the answers and events, which the build makes from
// src/lib/bindings-types.ts next to the program.
let shapes = null;
function answerShapes() {
  if (shapes) return shapes;
  const path = process.env.QUELB_ANSWER_SCHEMA ?? join(dirname(process.env.QUELB_PROGRAM), "..", "frontend", "answer-schema.json");
  const schema = JSON.parse(readFileSync(path, "utf8"));
  const ajv = new Ajv({ allErrors: true, strict: false });
  ajv.addSchema(schema, "answers");
  const compiled = new Map();
  const validator = (pointer) => {
    if (!compiled.has(pointer)) compiled.set(pointer, ajv.getSchema(`answers#/definitions/${pointer}`) ?? null);
    return compiled.get(pointer);
  };
  // What is wrong with `value` at the schema's `pointer`, or null.
  const check = (pointer, value, what) => {
    const validate = validator(pointer);
    if (!validate) return `${what}: the front end's types give it no shape`;
    if (validate(value)) return null;
    return `${what} ${JSON.stringify(value).slice(0, 300)}: ${ajv.errorsText(validate.errors, { dataVar: "value" })}`;
  };
  shapes = {
    answer: (command, value) => check(`CommandAnswers/properties/${command}`, value, `${command} answered`),
    error: (command, error) => (typeof error === "string" ? null : check("CommandError", error, `${command} failed with`)),
    event: (event, payload) => check(`EventPayloads/properties/${event}`, payload, `event ${event}`),
    // A streamed command's row names its Streamed<…> record, whose members are the parts.
    streamed: (command, part, payload) => {
      if (part === "cancelled") return payload === null ? null : `${command}: cancelled with ${JSON.stringify(payload)}`;
      const record = schema.definitions.StreamedCommands.properties[command]?.$ref?.replace("#/definitions/", "");
      return check(`${record}/properties/${part}`, payload, `${command} ${part}`);
    },
  };
  return shapes;
}

// Checks the messages of one page's connection to the program: each answer by
// the command it answers, each event by its name or by the streamed command
// whose channel it names.
function checkMessages(socket) {
  if (!socket.url().endsWith("/ipc")) return;
  const calls = new Map();
  const channels = new Map();
  const report = (problem) => problem && unexpected.push(`shape: ${problem}`);
  socket.on("framesent", ({ payload }) => {
    if (typeof payload !== "string") return;
    const message = JSON.parse(payload);
    if (message.type !== "invoke") return;
    calls.set(message.id, message.command);
    if (typeof message.args?.channel === "string") channels.set(message.args.channel, message.command);
  });
  socket.on("framereceived", ({ payload }) => {
    if (typeof payload !== "string") return;
    const parsed = JSON.parse(payload);
    for (const message of Array.isArray(parsed) ? parsed : [parsed]) {
      if (message.type === "ok" || message.type === "err") {
        const command = calls.get(message.id);
        if (command === undefined) continue;
        calls.delete(message.id);
        report(
          message.type === "ok" ? answerShapes().answer(command, message.value ?? null) : answerShapes().error(command, message.error),
        );
      } else if (message.type === "event") {
        const split = message.event.lastIndexOf(":");
        const command = split > 0 ? channels.get(message.event.slice(0, split)) : undefined;
        if (command !== undefined) report(answerShapes().streamed(command, message.event.slice(split + 1), message.payload ?? null));
        else if (split < 0) report(answerShapes().event(message.event, message.payload ?? null));
      }
    }
  });
}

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
//
// An Error entry in the program's log fails the test it comes up in, unless
// the test expects it: `expectedErrors` (regular expressions, or texts the
// entry holds) for the program's whole run, or program.expectErrors(...) from
// a point on.
export async function startRealProgram(home, { env = {}, args = [], scriptedDialogs = true, expectedErrors = [] } = {}) {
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
    const child = spawn(binary, ["--headless", ...args], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
    const expected = [...expectedErrors];
    watchErrorLog(child.stderr, expected);
    const program = await watchProgram(child, { stop: (c) => c.kill("SIGTERM") });
    return {
      ...program,
      expectErrors: (...patterns) => expected.push(...patterns),
      checkMessages,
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
