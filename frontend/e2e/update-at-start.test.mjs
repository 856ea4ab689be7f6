// The update check when the page starts, against a release server of the
// test that fails every request, as one that cannot be reached does: a copy
// that cannot replace itself (built from source, or installed by the system's
// package manager) asks no server then, and so shows no failure; a copy its
// installer put in place asks, and tells of the failure.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { once } from "node:events";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { holdAnimations, launchBrowser, makeHome, openProgram, startRealProgram, UPDATER_URL_OVERRIDE } from "./harness.mjs";

let browser;
let server;
let origin;
const asked = [];
before(async () => {
  browser = await launchBrowser();
  server = createServer((request, response) => {
    asked.push(request.url);
    response.writeHead(503);
    response.end();
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
  await browser?.close();
  server?.close();
});

// Opens the project list and answers the page's own update check at start:
// the arguments it was asked with and the program's answer. The page's
// animations are held, so that the failure's toast stays until it is seen.
async function startUpdateCheck(program) {
  let answered;
  const answer = new Promise((resolve) => (answered = resolve));
  const watchChecks = async (page) => {
    await holdAnimations(page);
    page.on("websocket", (socket) => {
      // Each page's connection numbers its calls anew.
      const checks = new Map();
      socket.on("framesent", ({ payload }) => {
        const message = JSON.parse(String(payload));
        if (message.command === "util_check_for_update") checks.set(message.id, message.args);
      });
      socket.on("framereceived", ({ payload }) => {
        const message = JSON.parse(String(payload));
        if (checks.has(message.id)) answered({ args: checks.get(message.id), message });
      });
    });
  };
  const { context, page, problems } = await openProgram(browser, program, {}, { beforeSignIn: watchChecks });
  await page.goto(`${program.origin}/projects/`);
  return { context, page, problems, check: await answer };
}

// Waits for the toast of the release server's failure; a time-out tells what
// else the page reported.
async function failureShown(page, problems) {
  try {
    await page.getByText("failed to load the latest release").first().waitFor();
  } catch (error) {
    error.message += `\nthe page reported: ${JSON.stringify(problems)}`;
    throw error;
  }
}

const RELEASE_SERVER_FAILURES = [/update endpoint returned (status )?503/, "failed to load the latest release"];

const rows = [
  { name: "a copy built from source", installedHere: false, asks: false },
  { name: "a copy its installer put in place", installedHere: true, asks: true },
];

describe("the update check at start", () => {
  for (const row of rows) {
    it(`${row.name} ${row.asks ? "asks the update server" : "asks no update server and shows no failure"}`, async () => {
      const home = makeHome();
      if (row.installedHere) {
        // What the installer records: the folder the program runs from.
        mkdirSync(join(home.data, "quelb"), { recursive: true });
        writeFileSync(join(home.data, "quelb/install-location"), dirname(realpathSync(process.env.QUELB_PROGRAM)));
      }
      const program = await startRealProgram(home, {
        env: { [UPDATER_URL_OVERRIDE]: `${origin}/release.json` },
        expectedErrors: row.asks ? RELEASE_SERVER_FAILURES : [],
      });
      try {
        asked.length = 0;
        const { context, page, problems, check } = await startUpdateCheck(program);
        assert.deepEqual(check.args, { onlyIfUpdatable: true });
        if (row.asks) {
          assert.equal(check.message.type, "err");
          await failureShown(page, problems);
          // Each page that starts asks once: the first one may have asked too.
          assert.ok(asked.length > 0 && asked.every((url) => url === "/release.json"), JSON.stringify(asked));
        } else {
          assert.deepEqual(check.message, { type: "ok", id: check.message.id, value: null });
          assert.deepEqual(asked, []);
          // A check the user asks for still goes to the server, and tells of its failure.
          program.expectErrors(...RELEASE_SERVER_FAILURES);
          await page.goto(`${program.origin}/settings/`);
          await page.getByRole("button", { name: "Check for Updates" }).click();
          await failureShown(page, problems);
          assert.deepEqual(asked, ["/release.json"]);
        }
        await context.close();
      } finally {
        await program.stop();
        home.remove();
      }
    });
  }
});
