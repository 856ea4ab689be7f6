// The log page of the real program receives what the program logs while it is
// open, without a reload.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invokeCommand, launchBrowser, makeHome, openProgram, startRealProgram } from "./harness.mjs";

let browser;
let home;
let program;
before(async () => {
  browser = await launchBrowser();
  home = makeHome();
  program = await startRealProgram(home);
});
after(async () => {
  await program?.stop();
  home?.remove();
  await browser?.close();
});

describe("the log page", () => {
  it("shows entries the program logs while the page is open", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/log/`);
    await page.locator("tr[data-log-level]").first().waitFor();
    const fetching = page.locator("tr[data-log-level=Info]", { hasText: "fetching projects" });
    const before = await fetching.count();
    // The project list logs "fetching projects" each time it is read.
    await invokeCommand(page, "environment_projects");
    await page.waitForFunction(
      ([selector, count]) =>
        [...document.querySelectorAll(selector)].filter((row) => row.textContent.includes("fetching projects")).length > count,
      ["tr[data-log-level=Info]", before],
    );
    assert.ok((await fetching.count()) > before);
    await context.close();
  });
});
