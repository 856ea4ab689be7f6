// The update check of the real program against a release server of the test:
// a newer release opens the update dialog when the program starts, and the
// settings page's check answers "no updates" once the release is not newer.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { once } from "node:events";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { launchBrowser, makeHome, openProgram, startRealProgram, UPDATER_URL_OVERRIDE } from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";

let browser;
let server;
let origin;
let release;
const asked = [];
before(async () => {
  browser = await launchBrowser();
  server = createServer((request, response) => {
    asked.push(request.url);
    if (request.url !== "/release.json") {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify(release));
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
  await browser?.close();
  server?.close();
});

describe("the update check", () => {
  let home;
  let program;
  before(async () => {
    // No build for this platform: the dialog says so and offers no download.
    // Its notes hold a link far wider than the dialog.
    release = { version: "v99.0.0", notes: `Faster backups.\nDetails: https://example.invalid/${"a".repeat(300)}`, platforms: {} };
    home = makeHome();
    // Only a copy its installer put in place is told of a new release at
    // start: the install record names the folder the program runs from.
    mkdirSync(join(home.data, "quelb"), { recursive: true });
    writeFileSync(join(home.data, "quelb/install-location"), dirname(realpathSync(process.env.QUELB_PROGRAM)));
    program = await startRealProgram(home, {
      env: { [UPDATER_URL_OVERRIDE]: `${origin}/release.json` },
    });
  });
  after(async () => {
    await program?.stop();
    home?.remove();
  });

  it("shows a newer release when the program starts, and no update once there is none", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    const dialog = page.getByRole("dialog");
    await dialog.getByText("QUELB Updates").waitFor();
    await dialog.getByText("99.0.0").waitFor();
    await dialog.getByText("your platform is no longer supported").waitFor();
    assert.ok(asked.includes("/release.json"));
    await dialog.getByRole("link", { name: /^https:\/\/example\.invalid\/a+$/ }).waitFor();
    assert.ok(await dialog.evaluate((d) => d.scrollWidth <= d.clientWidth), "the dialog scrolls sideways");
    await expectAccessible(page, "the offer of a newer release", { within: dialog });
    await dialog.getByRole("button", { name: "Dismiss" }).click();
    await dialog.waitFor({ state: "detached" });

    release = { version: "v0.0.1", notes: "", platforms: {} };
    await page.goto(`${program.origin}/settings/`);
    await page.getByRole("button", { name: "Check for Updates" }).click();
    await page.getByText("No updates available.").waitFor();
    await context.close();
  });
});
