// The set-up wizard in Chromium against the real program started from an
// empty home, and a second start that skips it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, makeHome, openProgram, ownProblems, startRealProgram } from "./harness.mjs";

let browser;
let home;
before(async () => {
  browser = await launchBrowser();
  home = makeHome();
});
after(async () => {
  await browser?.close();
  home?.remove();
});

async function stepStates(page) {
  const items = page.getByRole("list", { name: "Setup Steps" }).getByRole("listitem");
  await items.first().waitFor();
  const states = {};
  for (const item of await items.all()) states[await item.getAttribute("data-step")] = await item.getAttribute("data-step-state");
  return states;
}

// Waits until the step shows `state`: the page marks a step finished once the
// program has kept it, which a busy machine may answer after the next page shows.
async function stepReaches(page, step, state) {
  await page
    .getByRole("list", { name: "Setup Steps" })
    .locator(`[data-step="${step}"][data-step-state="${state}"]`)
    .waitFor();
}

async function next(page, heading, url) {
  await page.getByRole("button", { name: "Next" }).click();
  await page.waitForURL((u) => u.pathname.replace(/\/$/, "") === url);
  await page.getByRole("heading", { name: heading }).waitFor();
}

describe("the set-up wizard", () => {
  it("walks from an empty home to the project list, and the next start skips it", async () => {
    // The Hub the user chooses in the file dialog, which the test answers.
    const hub = join(home.home, "UnityHub");
    writeFileSync(hub, "");
    home.setDialogAnswers([hub]);
    let program = await startRealProgram(home);
    try {
      // The printed address opens where the window would: the first
      // unfinished page of the set-up, without the token in the address.
      const { context, page, problems } = await openProgram(browser, program);
      assert.equal(page.url(), `${program.origin}/setup/appearance/`);
      await page.getByRole("heading", { name: "Welcome to QUELB!" }).waitFor();
      // The steps keep their place unseen on the first page.
      assert.equal(await page.getByRole("list", { name: "Setup Steps" }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Back" }).count(), 0);
      await page.getByText("Theme").waitFor();

      await next(page, "Install Unity Hub", "/setup/unity-hub");
      // Nothing is installed in an empty home: the download and recheck
      // buttons, the help section closed.
      await page.getByRole("button", { name: "Recheck Installation" }).waitFor();
      await page.getByText("Unity Hub was not found.").waitFor();
      const help = page.getByRole("button", { name: "Have you installed Unity Hub?" });
      assert.equal(await help.getAttribute("aria-expanded"), "false");
      await help.click();
      await page.getByText("Unity Hub Not Found").waitFor();
      assert.deepEqual(await stepStates(page), {
        Appearance: "finished",
        UnityHub: "current",
        ProjectPath: "pending",
        Backups: "pending",
        SystemSetting: "pending",
      });
      // Choosing the Hub by hand switches the page to the chosen Hub once the
      // settings are read again.
      await page.getByRole("button", { name: "Select" }).click();
      await page.locator(".Toastify__toast", { hasText: "Updated Unity Hub successfully!" }).waitFor();
      await page.getByText("Using this Unity Hub:").waitFor();
      assert.equal(await page.locator("input[disabled]").inputValue(), hub);
      assert.equal(await page.getByRole("button", { name: "Recheck Installation" }).count(), 0);

      await next(page, "Project Save Location", "/setup/project-path");
      await stepReaches(page, "UnityHub", "finished");
      // Back and Next again records the step a second time without harm.
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByRole("heading", { name: "Install Unity Hub" }).waitFor();
      await next(page, "Project Save Location", "/setup/project-path");
      assert.ok(await page.locator("input[disabled]").first().inputValue());

      await next(page, "Project Backup Settings", "/setup/backups");
      await page.getByText("Archive Format").waitFor();
      await next(page, "System Configurations", "/setup/system-setting");
      await next(page, "Setup Completed!", "/setup/finish");
      await stepReaches(page, "SystemSetting", "finished");
      const states = await stepStates(page);
      assert.deepEqual(Object.values(states), ["finished", "finished", "finished", "finished", "finished"]);
      assert.equal(await page.locator("[data-step-state=current]").count(), 0);

      await page.getByRole("button", { name: "Start using QUELB" }).click();
      await page.waitForURL((u) => u.pathname.replace(/\/$/, "") === "/projects");
      await page.getByRole("button", { name: "Create New Project" }).waitFor();
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }

    program = await startRealProgram(home);
    try {
      const { context, page } = await openProgram(browser, program);
      assert.equal(page.url(), `${program.origin}/projects/`);
      await page.getByRole("button", { name: "Create New Project" }).waitFor();
      await context.close();
    } finally {
      await program.stop();
    }
  });
});
