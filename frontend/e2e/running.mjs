// What the browser tests have started and not ended yet: programs, browsers and servers. None outlives its test: what
// a test started ends when the test ends, whether it passed or failed, and a test that runs past its time limit has
// everything the file runs ended, which ends every wait it hangs in. What a file's own hooks started ends with its
// `after` hooks, or shortly after them where they do not end it. A program left running would otherwise hold the
// file's process open, and the whole run with it, until ctest's limit.
import { after, afterEach, beforeEach } from "node:test";

// How long one test may run, and what the file started may still run after its first `after` hook (its own hooks end
// it long before). A step that takes a second alone may take tens of seconds on a busy machine, and the longest tests
// take a few dozen steps: the limit is far beyond what a test takes there, and ends a hung test long before ctest's
// limit for the whole run. QUELB_E2E_TEST_LIMIT_MS sets another (the harness's own tests do).
export const TEST_LIMIT_MS = Number(process.env.QUELB_E2E_TEST_LIMIT_MS) || 10 * 60_000;

// Each entry: { what, end, test }, `test` the test it was started in (null: a hook outside any test started it).
const running = new Set();
// The test running now, from its first beforeEach hook to its first afterEach hook.
let current = null;

// Records something started that must end: `what` names it, `end()` ends it at once (and may return a promise).
// Returns the function to call once it has ended in its own way.
export function track(what, end) {
  const entry = { what, end, test: current };
  running.add(entry);
  return () => running.delete(entry);
}

async function endAll(entries) {
  await Promise.all(
    entries.map(async (entry) => {
      running.delete(entry);
      try {
        await entry.end();
      } catch {
        // It ended some other way meanwhile.
      }
    }),
  );
}

// Only under the test runner: the benchmarks start programs too.
if (process.env.NODE_TEST_CONTEXT) {
  beforeEach(() => {
    const test = { overran: false, timer: null };
    test.timer = setTimeout(() => {
      test.overran = true;
      void endAll([...running]);
    }, TEST_LIMIT_MS);
    current = test;
  });

  afterEach(async (t) => {
    const test = current;
    current = null;
    if (!test) return;
    clearTimeout(test.timer);
    const left = [...running].filter((entry) => entry.test === test);
    await endAll(left);
    const problem = test.overran
      ? `ran longer than its limit of ${TEST_LIMIT_MS / 1000} s: every program, browser and server of this file was ended`
      : left.length > 0
        ? `left ${left.map((entry) => entry.what).join(", ")} running, which was then ended`
        : null;
    if (problem === null) return;
    // Said beside the test's own failure too, which is all a test runner reports of a test that failed itself (a
    // hung test fails on what the end of its program or browser cut short).
    t.diagnostic(`the test "${t.name}" ${problem}`);
    throw new Error(`the test ${problem}`);
  });

  // The first of the file's `after` hooks: the file's own come after it and end what they started.
  after(() => {
    setTimeout(() => {
      if (running.size === 0) return;
      const left = [...running].map((entry) => entry.what);
      process.exitCode = 1;
      process.stderr.write(`the tests of this file left ${left.join(", ")} running after their end, which was then ended\n`);
      void endAll([...running]);
    }, TEST_LIMIT_MS).unref();
  });
}
