// The set-up wizard in Chromium against the real program started from an
// empty home, and a second start that skips it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { invokeCommand, launchBrowser, makeHome, openProgram, ownProblems, startRealProgram, toastDrawn } from "./harness.mjs";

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
  await page.getByRole("list", { name: "Setup Steps" }).locator(`[data-step="${step}"][data-step-state="${state}"]`).waitFor();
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
      // The first page has no steps.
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
      await toastDrawn(page, "Updated Unity Hub successfully!");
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

describe("the set-up pages' layout", () => {
  it("centres the steps card and the page card as one row, and the welcome's card alone, of the same size", async () => {
    const layoutHome = makeHome();
    const program = await startRealProgram(layoutHome);
    try {
      const { context, page, problems } = await openProgram(browser, program);
      // The boxes of the page card (the heading's) and of the steps card.
      const cards = async () => {
        await page.getByRole("heading", { level: 1 }).waitFor();
        return page.evaluate(() => {
          const box = (element) => JSON.parse(JSON.stringify(element.getBoundingClientRect()));
          const steps = document.querySelector("ul[aria-label]")?.parentElement;
          return { page: box(document.querySelector("h1").parentElement), steps: steps && box(steps), width: innerWidth };
        });
      };
      for (const language of ["en", "de", "ja"]) {
        await invokeCommand(page, "environment_set_language", { language });
        for (const width of [1024, 1280, 1300, 1920]) {
          await page.setViewportSize({ width, height: 800 });
          await page.goto(`${program.origin}/setup/unity-hub/`);
          await page.locator(`html[lang="${language}"]`).waitFor({ state: "attached" });
          await page.getByRole("list").first().waitFor();
          const withSteps = await cards();
          const left = withSteps.steps.left;
          const right = withSteps.width - withSteps.page.right;
          assert.ok(Math.abs(left - right) <= 1, `${language} at ${width}px: ${left}px left of the row, ${right}px right of it`);
          assert.ok(withSteps.steps.right < withSteps.page.left, `${language} at ${width}px: ${JSON.stringify(withSteps)}`);

          // The first page shows no steps: its card, as large as the others'
          // and as high up, stands in the middle of the window.
          await page.goto(`${program.origin}/setup/appearance/`);
          const withoutSteps = await cards();
          const where = `${language} at ${width}px: ${JSON.stringify([withSteps.page, withoutSteps.page])}`;
          for (const side of ["width", "height", "top"])
            assert.ok(Math.abs(withoutSteps.page[side] - withSteps.page[side]) <= 0.5, `${side}, ${where}`);
          assert.ok(Math.abs(withoutSteps.page.left - (withoutSteps.width - withoutSteps.page.right)) <= 1, `centred, ${where}`);
        }
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
      layoutHome.remove();
    }
  });
});
