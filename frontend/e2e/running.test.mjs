// The browser tests' own guard (running.mjs) on planted test files, each run by node's test runner as ctest runs the
// browser tests: a test that leaves its program running, one that hangs past its time limit and a file whose `after`
// hook fails before it stops its program all end, fail saying why, and leave no program behind.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PATIENCE_MS } from "./harness.mjs";

const harness = new URL("./harness.mjs", import.meta.url).href;

// Each planted file writes the process id of the program it starts into PID_FILE.
const HEAD = `import { after, before, it } from "node:test";
import { writeFileSync } from "node:fs";
import { launchBrowser, openProgram, startProgram } from ${JSON.stringify(harness)};
const started = async () => {
  const program = await startProgram();
  writeFileSync(process.env.PID_FILE, String(program.pid));
  return program;
};
`;

// what | the planted file after HEAD | its time limit in ms (unset: the default) | what its failure says
const ROWS = [
  [
    "a test that leaves its program running",
    `it("starts a program", async () => {
  await started();
});`,
    undefined,
    /left the program quelb_frontend_harness running, which was then ended/,
  ],
  [
    "a test that hangs past its time limit",
    `let browser;
let program;
before(async () => {
  browser = await launchBrowser();
  program = await started();
});
after(async () => {
  await program.stop();
  await browser.close();
});
it("waits for what never comes", async () => {
  const { page } = await openProgram(browser, program);
  await page.waitForFunction(() => false, null, { timeout: 0 });
});`,
    1000,
    /ran longer than its limit of 1 s: every program, browser and server of this file was ended/,
  ],
  [
    "a file whose after hook fails before it stops its program",
    `let program;
before(async () => {
  program = await started();
});
after(() => {
  throw new Error("planted failure");
});
it("passes", () => {});`,
    1000,
    /the tests of this file left the program quelb_frontend_harness running after their end, which was then ended/,
  ],
];

let folder;
before(() => {
  folder = mkdtempSync(join(tmpdir(), "quelb-e2e-running-"));
});
after(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe("a browser test's guard", () => {
  ROWS.forEach(([what, text, limit, says], i) => {
    it(`ends ${what}`, async () => {
      const file = join(folder, `planted${i}.test.mjs`);
      const pidFile = join(folder, `planted${i}.pid`);
      writeFileSync(file, HEAD + text + "\n");
      // A run of its own, not a part of this one.
      const { NODE_TEST_CONTEXT: _, ...env } = process.env;
      const run = spawn(process.execPath, ["--test", "--test-reporter=tap", file], {
        env: { ...env, PID_FILE: pidFile, ...(limit ? { QUELB_E2E_TEST_LIMIT_MS: String(limit) } : {}) },
        stdio: ["ignore", "pipe", "pipe"],
        // A group of its own, which the guard below ends whole: the programs the planted file started too.
        detached: true,
      });
      let output = "";
      run.stdout.on("data", (chunk) => (output += chunk));
      run.stderr.on("data", (chunk) => (output += chunk));
      // A guard against the hang this is about: the planted file ends within seconds.
      const guard = setTimeout(() => process.kill(-run.pid, "SIGKILL"), PATIENCE_MS);
      const [code, signal] = await once(run, "exit");
      clearTimeout(guard);
      assert.equal(signal, null, `the planted file did not end:\n${output}`);
      assert.notEqual(code, 0, `the planted file passed:\n${output}`);
      assert.match(output, says);
      const pid = Number(readFileSync(pidFile, "utf8"));
      assert.equal(alive(pid), false, `the program ${pid} still runs`);
    });
  });
});
