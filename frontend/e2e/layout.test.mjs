// The layout at the window's 1280x800 in Chromium: texts stay inside their
// cards in every language, a project row's actions are in view and its menu
// scrolls nothing, and a card table's bars keep clear of each other.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invokeCommand, launchBrowser, makeHome, openProgram, ownProblems, startProgram, startRealProgram } from "./harness.mjs";

const WINDOW = { viewport: { width: 1280, height: 800 } };
const LANGUAGES = ["en", "de", "ja", "ko", "fr", "zh_hans", "zh_hant"];
const table = (language) => JSON.parse(readFileSync(new URL(`../src/locales/${language}.json`, import.meta.url), "utf-8"));

let browser;
let folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), "quelb-e2e-layout-"));
});
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

// The texts of the page's cards that reach past their card's left or right
// edge, as "text (n px)". Texts in a scrolling table or cut with an ellipsis
// are meant to be clipped.
function textsOutsideCards(page) {
  return page.evaluate(() => {
    const outside = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const element = node.parentElement;
      const card = element.closest(".bg-card, [role=dialog]");
      if (!card || element.closest("[data-radix-scroll-area-viewport], .truncate")) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      const edges = card.getBoundingClientRect();
      const past = Math.max(box.right - edges.right, edges.left - box.left);
      if (box.width > 0 && past > 0.5) outside.push(`${node.textContent.trim()} (${Math.round(past)} px)`);
    }
    return outside;
  });
}

// The projects the stand-in program lists, written where it reads them.
function projectsAnswer(name, count) {
  const projects = Array.from({ length: count }, (_, i) => ({
    name: `Long Avatar Project Name Number ${i}`,
    path: `/home/someone/Documents/Unity Projects/Long Avatar Project Name Number ${i}`,
    project_type: i % 2 ? "Avatars" : "LegacyWorlds",
    unity: i % 2 ? "2022.3.22f1" : "2019.4.31f1",
    unity_revision: null,
    last_modified: 1710000000000 - i,
    created_at: 1500000000000,
    favorite: false,
    is_exists: true,
    is_valid: true,
  }));
  const path = join(folder, name);
  writeFileSync(path, JSON.stringify(projects));
  return ["--answer", `environment_projects=${path}`];
}

// The scroll viewport of the page's card table.
const tableViewport = (page) => page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");

describe("at 1280x800", () => {
  it("wraps the set-up wizard's texts inside their cards, in every language", async () => {
    const home = makeHome();
    const program = await startRealProgram(home);
    try {
      const { context, page, problems } = await openProgram(browser, program, WINDOW);
      for (const language of LANGUAGES) {
        await invokeCommand(page, "environment_set_language", { language });
        for (const step of ["appearance", "unity-hub", "project-path", "backups", "system-setting", "finish"]) {
          await page.goto(`${program.origin}/setup/${step}/`);
          await page.locator(`html[lang="${language}"]`).waitFor();
          await page.getByRole("button", { name: table(language)[step === "finish" ? "setup:finish:next" : "setup:next"], exact: true }).waitFor();
          assert.deepEqual(await textsOutsideCards(page), [], `${language} /setup/${step}`);
        }
      }
      // The welcome text of the first step wraps within the card, not past it.
      const welcome = page.getByText(table("zh_hant")["setup:entry:welcome description"]);
      await page.goto(`${program.origin}/setup/appearance/`);
      const [text, card] = await Promise.all([welcome.boundingBox(), page.locator(".bg-card", { has: welcome }).boundingBox()]);
      assert.ok(text.x >= card.x && text.x + text.width <= card.x + card.width, JSON.stringify({ text, card }));
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
      home.remove();
    }
  });

  it("shows a project row's actions without scrolling, and its menu leaves the table where it was", async () => {
    const program = await startProgram(projectsAnswer("two-projects.json", 2));
    try {
      const { context, page, problems } = await openProgram(browser, program, WINDOW);
      await page.goto(`${program.origin}/projects/`);
      const row = page.locator("tbody tr[data-project-path]").first();
      const menu = row.getByRole("button", { name: "More Options", exact: true });
      await menu.waitFor();
      const viewport = tableViewport(page);
      const [button, card] = await Promise.all([menu.boundingBox(), viewport.boundingBox()]);
      assert.ok(button.x + button.width <= card.x + card.width, JSON.stringify({ button, card }));

      await menu.click();
      await page.getByRole("menuitem", { name: "Open Project Directory" }).waitFor();
      assert.equal(await viewport.evaluate((e) => e.scrollLeft), 0);
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      assert.equal(await viewport.evaluate((e) => e.scrollLeft), 0);
      // The name column keeps its place: its header starts where the table does.
      const [name, table] = await Promise.all([page.getByRole("button", { name: "Name", exact: true }).boundingBox(), viewport.boundingBox()]);
      assert.ok(name.x >= table.x, JSON.stringify({ name, table }));
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await program.stop();
    }
  });

  it("hands the focus back to a menu's trigger without scrolling the table", async () => {
    const program = await startProgram(projectsAnswer("two-projects.json", 2));
    try {
      // Too narrow for the whole row: the table scrolls sideways.
      const { context, page } = await openProgram(browser, program, { viewport: { width: 900, height: 800 } });
      await page.goto(`${program.origin}/projects/`);
      const viewport = tableViewport(page);
      const menu = page.locator("tbody tr[data-project-path]").first().getByRole("button", { name: "More Options", exact: true });
      await menu.waitFor();
      assert.ok(await viewport.evaluate((e) => e.scrollWidth > e.clientWidth));
      // As assistive technology opens it: focused in place, opened from the keyboard.
      await menu.evaluate((button) => button.focus({ preventScroll: true }));
      await page.keyboard.press("Enter");
      await page.getByRole("menuitem", { name: "Open Project Directory" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      assert.equal(await menu.evaluate((button) => document.activeElement === button), true);
      assert.equal(await viewport.evaluate((e) => e.scrollLeft), 0);
      await context.close();
    } finally {
      await program.stop();
    }
  });

  it("keeps the end of the horizontal bar free while no vertical bar shows, and the table's end while one does", async () => {
    const bars = async (page) =>
      page.evaluate(() => {
        const card = document.querySelector(".brumo-scrollable-card");
        const horizontal = card.querySelector(":scope > .brumo-scrollable-card-horizontal-bar");
        const vertical = card.querySelector(":scope > .brumo-scrollable-card-vertical-bar");
        const content = card.querySelector(":scope > [data-radix-scroll-area-viewport] > div");
        return {
          horizontal: horizontal && getComputedStyle(horizontal).paddingRight,
          vertical: vertical !== null,
          content: getComputedStyle(content).paddingRight,
        };
      });
    for (const [count, expected] of [
      [2, { horizontal: "10px", vertical: false, content: "0px" }],
      [30, { horizontal: "0px", vertical: true, content: "10px" }],
    ]) {
      const program = await startProgram(projectsAnswer(`${count}-projects.json`, count));
      try {
        const { context, page } = await openProgram(browser, program, { viewport: { width: 900, height: 800 } });
        await page.goto(`${program.origin}/projects/`);
        await page.locator("tbody tr[data-project-path]").nth(count - 1).waitFor();
        await page.locator(".brumo-scrollable-card-horizontal-bar").waitFor();
        assert.deepEqual(await bars(page), expected, `${count} projects`);
        if (expected.vertical) {
          // Both bars and the last column: the vertical bar lies beside the table, not over it.
          const [vertical, lastCell] = await Promise.all([
            page.locator(".brumo-scrollable-card-vertical-bar").boundingBox(),
            tableViewport(page).evaluate((e) => {
              e.scrollLeft = e.scrollWidth;
              const cell = e.querySelector("tbody tr td:last-child").getBoundingClientRect();
              return { right: cell.right };
            }),
          ]);
          assert.ok(lastCell.right <= vertical.x + 0.5, JSON.stringify({ vertical, lastCell }));
        }
        await context.close();
      } finally {
        await program.stop();
      }
    }
  });
});

describe("icon buttons", () => {
  it("are named by their tooltip's text in the page's language", async () => {
    const texts = table("ja");
    const program = await startProgram(["--language", "ja", ...projectsAnswer("two-projects.json", 2)]);
    try {
      const { context, page, problems } = await openProgram(browser, program, WINDOW);
      await page.goto(`${program.origin}/projects/`);
      const button = (name) => page.getByRole("button", { name, exact: true });
      await button(texts["projects:tooltip:refresh"]).waitFor();
      await page
        .getByRole("group", { name: texts["projects:create new project"] })
        .getByRole("button", { name: texts["general:button:more options"], exact: true })
        .click();
      await page.getByRole("menuitem", { name: texts["projects:add existing project"] }).waitFor();
      await page.keyboard.press("Escape");
      await page.locator("tbody tr").first().getByRole("button", { name: texts["general:button:more options"], exact: true }).click();
      await page.getByRole("menuitem", { name: texts["projects:menuitem:open directory"] }).waitFor();
      await page.keyboard.press("Escape");

      // The project page's back button, and the package table's refresh.
      await page.locator('tbody tr[data-project-path$="Number 1"]').getByRole("button", { name: texts["projects:button:manage"] }).click();
      await button(texts["projects:manage:tooltip:back to projects"]).waitFor();
      await button(texts["projects:manage:tooltip:refresh packages"]).waitFor();
      for (const english of ["back", "Back to projects", "refresh", "Refresh Packages"]) {
        assert.equal(await button(english).count(), 0, english);
      }
      await button(texts["projects:manage:tooltip:back to projects"]).click();
      await button(texts["projects:tooltip:refresh"]).waitFor();
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});
