// The layout at the window's 1280x800 in Chromium: texts stay inside their
// cards in every language, a project row's actions are in view and its menu
// scrolls nothing, and a card table's bars keep clear of each other.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  holdAnimations,
  invokeCommand,
  launchBrowser,
  makeHome,
  openProgram,
  ownProblems,
  startProgram,
  startRealProgram,
} from "./harness.mjs";
import { projectPageAnswers } from "./package-fixtures.mjs";
import { programEnv, REPOSITORY_PACKAGES, seedHome, seedProject } from "./program-fixtures.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

const WINDOW = { viewport: { width: 1280, height: 800 } };
// A window too narrow for a project row, whatever gives way: the table
// scrolls sideways, its name's header half beneath the actions.
const NARROWEST = 540;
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

// A project as the program lists it: `fields` over those of a valid one.
const listedProject = (name, fields) => ({
  name,
  path: `/home/someone/Unity Projects/${name}`,
  project_type: "Avatars",
  unity: "2022.3.22f1",
  unity_revision: null,
  last_modified: 1710000000000,
  created_at: 1500000000000,
  favorite: false,
  is_exists: true,
  is_valid: true,
  ...fields,
});

// `projects` written into the file `name`, where the stand-in program reads
// the projects it lists.
function listedProjects(name, projects) {
  const path = join(folder, name);
  writeFileSync(path, JSON.stringify(projects));
  return ["--answer", `environment_projects=${path}`];
}

function projectsAnswer(name, count) {
  const projects = Array.from({ length: count }, (_, i) =>
    listedProject(`Long Avatar Project Name Number ${i}`, {
      path: `/home/someone/Documents/Unity Projects/Long Avatar Project Name Number ${i}`,
      project_type: i % 2 ? "Avatars" : "LegacyWorlds",
      unity: i % 2 ? "2022.3.22f1" : "2019.4.31f1",
      last_modified: 1710000000000 - i,
    }),
  );
  return listedProjects(name, projects);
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
          await page
            .getByRole("button", { name: table(language)[step === "finish" ? "setup:finish:next" : "setup:next"], exact: true })
            .waitFor();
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
      const [name, table] = await Promise.all([
        page.getByRole("button", { name: "Name", exact: true }).boundingBox(),
        viewport.boundingBox(),
      ]);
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
      // Too narrow for the whole row even with the columns that give way gone
      // and the actions drawn as their icons: the table scrolls sideways.
      const { context, page } = await openProgram(browser, program, { viewport: { width: NARROWEST, height: 800 } });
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
        const { context, page } = await openProgram(browser, program, { viewport: { width: NARROWEST, height: 800 } });
        await page.goto(`${program.origin}/projects/`);
        await page.locator("tbody tr[data-project-path]").first().waitFor();
        await page.locator(".brumo-scrollable-card-horizontal-bar").waitFor();
        assert.deepEqual(await bars(page), expected, `${count} projects`);
        if (expected.vertical) {
          // Both bars and the last column: the vertical bar lies beside the table, not over it.
          const [vertical, lastCell] = await Promise.all([
            page.locator(".brumo-scrollable-card-vertical-bar").boundingBox(),
            tableViewport(page).evaluate((e) => {
              e.scrollLeft = e.scrollWidth;
              const cell = e.querySelector("tbody tr[data-project-path] td:last-child").getBoundingClientRect();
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

describe("the project list in a narrow window", () => {
  // German texts are among the longest, and 1024x700 the smallest window the page is made for.
  it("keeps every row's actions in view, the other columns scrolling beneath them", async () => {
    const program = await startProgram([...projectsAnswer("narrow.json", 4), "--language", "de"]);
    try {
      const de = table("de");
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      await page.goto(`${program.origin}/projects/`);
      const viewport = tableViewport(page);
      const rows = page.locator("tbody tr[data-project-path]");
      await rows.first().getByRole("button", { name: de["projects:backup"], exact: true }).waitFor();
      const card = await viewport.boundingBox();
      for (const scrolled of ["start", "end"]) {
        await viewport.evaluate((v, to) => (v.scrollLeft = to === "start" ? 0 : v.scrollWidth), scrolled);
        for (let r = 0; r < (await rows.count()); r++) {
          const row = rows.nth(r);
          const manage = r % 2 ? de["projects:button:manage"] : de["projects:button:migrate"];
          for (const name of [de["projects:button:open unity"], manage, de["projects:backup"], de["general:button:more options"]]) {
            const button = row.getByRole("button", { name, exact: true });
            const box = await button.boundingBox();
            assert.ok(
              box.x >= card.x && box.x + box.width <= card.x + card.width,
              `${scrolled}, row ${r}, ${name}: ${JSON.stringify({ box, card })}`,
            );
            // Shown on top of the columns that pass beneath, not under them.
            const shown = await button.evaluate((b) => {
              const r = b.getBoundingClientRect();
              return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
            });
            assert.ok(shown, `${scrolled}, row ${r}, ${name} is covered`);
          }
        }
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the project list's columns", () => {
  // Names as users give them, one of them 30 characters long, and dates of every age.
  const NAME = "Shinano_Avatar_Project_2024_v3";
  const NAMES = [NAME, "Karin Winter Outfit Test World", "マヌカ改変プロジェクト_2024冬", "Lime_Shader_Test", "My Cozy Home World (Night)"];
  function namedProjectsAnswer(names = NAMES) {
    const now = Date.now();
    const projects = names.map((name, i) =>
      listedProject(name, {
        project_type: ["Avatars", "Worlds", "LegacyAvatars", "Avatars", "Worlds"][i],
        unity: i === 2 ? "2019.4.31f1" : "2022.3.22f1",
        last_modified: now - [60_000, 5 * 3_600_000, 40 * 86_400_000, 400 * 86_400_000, 3 * 86_400_000][i],
        created_at: 1500000000000 + i * 100 * 86_400_000,
        favorite: i === 1,
      }),
    );
    return listedProjects(`named-projects-${names[0]}.json`, projects);
  }

  it("keep room for a name of 30 characters from 1280 pixels on, the others giving way in their order, none beneath the actions", async () => {
    for (const language of LANGUAGES) {
      const words = table(language);
      // First to last.
      const givingWay = ["general:created at", "general:last modified", "projects:type", "projects:unity"].map((key) => words[key]);
      const program = await startProgram([...namedProjectsAnswer(), "--language", language]);
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      try {
        for (const width of [1024, 1280, 1440, 1920]) {
          const where = `${language} at ${width} px`;
          await page.setViewportSize({ width, height: 700 });
          await page.goto(`${program.origin}/projects/`);
          await page.locator(`html[lang="${language}"]`).waitFor();
          await page.locator("tbody tr[data-project-path]").nth(4).waitFor();
          const seen = await tableViewport(page).evaluate((viewport, name) => {
            const actions = viewport.querySelector("thead th:last-child").getBoundingClientRect().left;
            const cells = viewport.querySelectorAll("thead th:not(:last-child), tbody tr[data-project-path] td:not(:last-child)");
            const named = [...viewport.querySelectorAll("tbody td p.font-medium")].find((p) => p.textContent === name);
            return {
              sideways: viewport.scrollWidth - viewport.clientWidth,
              beneath: [...cells].filter((cell) => cell.getBoundingClientRect().right > actions + 0.5).map((cell) => cell.textContent),
              headers: [...viewport.querySelectorAll("thead th button")].map((button) => button.textContent),
              nameCut: named.scrollWidth > named.clientWidth,
            };
          }, NAME);
          assert.equal(seen.sideways, 0, `${where}: the table scrolls sideways`);
          assert.deepEqual(seen.beneath, [], `${where}: beneath the actions`);
          const gone = givingWay.filter((header) => !seen.headers.includes(header));
          assert.deepEqual(gone, givingWay.slice(0, gone.length), `${where}: ${JSON.stringify(seen.headers)}`);
          if (width >= 1280) assert.equal(seen.nameCut, false, `${where}: ${NAME} is cut`);
        }
        assert.deepEqual(ownProblems(problems), [], language);
      } finally {
        await context.close();
        await program.stop();
      }
    }
  });

  // Where short names leave the name's header wider than they are, the
  // header's width is what the name's column keeps.
  it("never scroll sideways nor run beneath the actions from 1024 pixels on, where the names are short", async () => {
    for (const language of LANGUAGES) {
      const program = await startProgram([...namedProjectsAnswer(["Alpha", "Bravo", "charlie", "Delta", "echo"]), "--language", language]);
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      try {
        await page.goto(`${program.origin}/projects/`);
        await page.locator(`html[lang="${language}"]`).waitFor();
        await page.locator("tbody tr[data-project-path]").nth(4).waitFor();
        const viewport = tableViewport(page);
        for (let width = 1024; width <= 1440; width += 4) {
          // The table is fitted as its viewport changes size, before the
          // observers made after the page's own hear of it.
          const fitted = viewport.evaluate(
            (v, width) =>
              new Promise((resolve) => {
                const observer = new ResizeObserver(() => {
                  if (window.innerWidth !== width) return;
                  observer.disconnect();
                  resolve();
                });
                observer.observe(v);
              }),
            width,
          );
          await page.setViewportSize({ width, height: 700 });
          await fitted;
          const seen = await viewport.evaluate((v) => {
            const actions = v.querySelector("thead th:last-child").getBoundingClientRect().left;
            const cells = v.querySelectorAll("thead th:not(:last-child), tbody tr[data-project-path] td:not(:last-child)");
            return {
              sideways: v.scrollWidth - v.clientWidth,
              beneath: [...cells].filter((cell) => cell.getBoundingClientRect().right > actions + 0.5).map((cell) => cell.textContent),
            };
          });
          assert.deepEqual(seen, { sideways: 0, beneath: [] }, `${language} at ${width} px`);
        }
        assert.deepEqual(ownProblems(problems), [], language);
      } finally {
        await context.close();
        await program.stop();
      }
    }
  });
});

describe("the project list of the real program", () => {
  // Names of ordinary length leave the dates their room: every column shows in
  // a window or a tab of 1280 pixels and more, in every language. Where German
  // or French headers and buttons are too wide for it, the headers wrap or the
  // buttons show their icons, still named by their labels.
  it("shows all five columns from 1280 pixels on where the names are short", async () => {
    const repository = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES });
    const home = makeHome();
    const { projects } = seedHome(home, repository);
    const added = ["Alpha", "Bravo", "charlie", "Winter Outfit 2024"].map((name) => seedProject(join(projects, name)));
    home.setDialogAnswers(added);
    const program = await startRealProgram(home, { env: programEnv(repository) });
    try {
      const { context, page, problems } = await openProgram(browser, program, WINDOW);
      for (const project of added) assert.equal(await invokeCommand(page, "environment_add_project_with_picker"), "Successful", project);
      for (const [language, widths] of LANGUAGES.map((language) => [language, [1280, 1300, 1920]])) {
        const words = table(language);
        const headers = ["general:name", "projects:type", "projects:unity", "general:created at", "general:last modified"].map(
          (key) => words[key],
        );
        const actions = ["projects:button:open unity", "projects:button:manage", "projects:backup", "general:button:more options"].map(
          (key) => words[key],
        );
        await invokeCommand(page, "environment_set_language", { language });
        for (const width of widths) {
          const where = `${language} at ${width} px`;
          await page.setViewportSize({ width, height: 800 });
          await page.goto(`${program.origin}/projects/`);
          await page.locator(`html[lang="${language}"]`).waitFor();
          const rows = page.locator("tbody tr[data-project-path]");
          await rows.nth(added.length - 1).waitFor();
          for (const name of actions)
            assert.equal(await rows.last().getByRole("button", { name, exact: true }).count(), 1, `${where}: ${name}`);
          const seen = await tableViewport(page).evaluate((viewport) => ({
            sideways: viewport.scrollWidth - viewport.clientWidth,
            headers: [...viewport.querySelectorAll("thead th button")].map((button) => button.textContent),
            cut: [...viewport.querySelectorAll("tbody td p.font-medium")]
              .filter((p) => p.scrollWidth > p.clientWidth)
              .map((p) => p.textContent),
          }));
          assert.deepEqual(seen, { sideways: 0, headers, cut: [] }, where);
        }
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
      await repository.stop();
      home.remove();
    }
  });
});

describe("a project row's actions where room is short", () => {
  // German at 1280 pixels: the actions show their icons, so that every column
  // keeps its room beside names of ordinary length.
  const ordinaryProjectsAnswer = () =>
    listedProjects("ordinary-projects.json", [
      listedProject("Winter Outfit 2024", { last_modified: 1710000000000 }),
      listedProject("Old Avatar", { project_type: "LegacyAvatars", unity: "2019.4.31f1", last_modified: 1710000000000 - 1 }),
      listedProject("Museum", { project_type: "Worlds", unity: "2017.4.40f1", last_modified: 1710000000000 - 2 }),
    ]);
  const de = table("de");
  const rowOf = (page, name) => page.locator("tbody tr[data-project-path]").filter({ has: page.getByText(name, { exact: true }) });
  // Whether a button shows its icon alone: square, its label drawn nowhere.
  const iconOnly = (button) =>
    button.evaluate((b) => {
      const box = b.getBoundingClientRect();
      return (
        Math.abs(box.width - box.height) < 0.5 && [...b.querySelectorAll("span")].every((label) => label.getBoundingClientRect().width <= 1)
      );
    });
  // The text of the tooltip the pointer resting on `button` shows.
  const tooltipOf = async (page, button) => {
    // One that was shown before has gone.
    await page.getByRole("tooltip").waitFor({ state: "detached" });
    // A disabled button hears no pointer: its tooltip's trigger is around it.
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const tooltip = page.getByRole("tooltip");
    await tooltip.waitFor();
    const text = await tooltip.innerText();
    await page.mouse.move(0, 0);
    await tooltip.waitFor({ state: "detached" });
    return text.split("\n").filter((line) => line.trim());
  };

  it("show their icons named by their labels, tell them in tooltips, and keep the focus as the room changes", async () => {
    const program = await startProgram([...ordinaryProjectsAnswer(), "--language", "de"]);
    try {
      const { context, page, problems } = await openProgram(browser, program, WINDOW);
      await page.goto(`${program.origin}/projects/`);
      await page.locator("html[lang=de]").waitFor();
      const winter = rowOf(page, "Winter Outfit 2024");
      const backup = winter.getByRole("button", { name: de["projects:backup"], exact: true });
      await backup.waitFor();
      const headers = await tableViewport(page).evaluate((viewport) =>
        [...viewport.querySelectorAll("thead th button")].map((button) => button.textContent),
      );
      assert.deepEqual(
        headers,
        ["general:name", "projects:type", "projects:unity", "general:created at", "general:last modified"].map((key) => de[key]),
      );
      for (const [name, label] of [
        ["Winter Outfit 2024", "projects:button:open unity"],
        ["Winter Outfit 2024", "projects:button:manage"],
        ["Winter Outfit 2024", "projects:backup"],
        ["Old Avatar", "projects:button:migrate"],
        ["Museum", "projects:button:manage"],
      ]) {
        const button = rowOf(page, name).getByRole("button", { name: de[label], exact: true });
        assert.equal(await iconOnly(button), true, `${name}: ${label}`);
      }
      // The pointer reads the label, and why a button cannot be used.
      assert.deepEqual(await tooltipOf(page, backup), [de["projects:backup"]]);
      const museumManage = rowOf(page, "Museum").getByRole("button", { name: de["projects:button:manage"], exact: true });
      assert.deepEqual(await tooltipOf(page, museumManage), [de["projects:button:manage"], de["projects:tooltip:no upm in unity"]]);

      // The keyboard reads the label too.
      await winter.getByRole("button", { name: de["projects:button:manage"], exact: true }).focus();
      await page.keyboard.press("Tab");
      assert.equal(await backup.evaluate((b) => b === document.activeElement), true);
      await page.getByRole("tooltip").filter({ hasText: de["projects:backup"] }).waitFor();

      // Wider, the labels show again, on the button that has the focus too,
      // and a tooltip says only why a button cannot be used.
      await page.setViewportSize({ width: 1920, height: 800 });
      await page.waitForFunction(
        (b) => b.getBoundingClientRect().width > b.getBoundingClientRect().height + 8,
        await backup.elementHandle(),
      );
      assert.equal(await backup.evaluate((b) => b === document.activeElement), true, "the focus stays on the button");
      assert.equal(await iconOnly(museumManage), false);
      await page.evaluate(() => document.activeElement.blur());
      assert.deepEqual(await tooltipOf(page, museumManage), [de["projects:tooltip:no upm in unity"]]);
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the project list's sort headers", () => {
  // Narrower than the windows the page is made for, the German table is wider
  // than its card even with every column that gives way gone: the name's
  // header begins beneath the actions, or before the card's start edge when
  // the table is scrolled to its end.
  it("come out from beneath the actions and back past the card's edge where the keyboard reaches them", async () => {
    const de = table("de");
    const program = await startProgram([...projectsAnswer("sort-headers.json", 30), "--language", "de"]);
    try {
      const width = NARROWEST;
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width, height: 800 } });
      await page.goto(`${program.origin}/projects/`);
      const viewport = tableViewport(page);
      await page.locator("tbody tr[data-project-path]").first().waitFor();
      assert.ok(await viewport.evaluate((v) => v.scrollWidth > v.clientWidth), `${width} px: the table fits its card`);
      const card = await viewport.boundingBox();
      const header = page.getByRole("button", { name: de["general:name"], exact: true });
      // The parts of the header covered, at its start, middle and end, and
      // whether it lies whole within the card.
      const seen = () =>
        header.evaluate((b) => {
          const r = b.getBoundingClientRect();
          const covered = [r.left + 1, r.left + r.width / 2, r.right - 1].filter(
            (x) => !b.contains(document.elementFromPoint(x, r.top + r.height / 2)),
          );
          return { covered: covered.length, left: r.left, right: r.right };
        });
      for (const [scrolled, to] of [
        ["at the start", 0],
        ["scrolled to the end", Number.MAX_SAFE_INTEGER],
      ]) {
        await page.evaluate(() => document.activeElement?.blur());
        await viewport.evaluate((v, to) => (v.scrollLeft = to), to);
        const before = await seen();
        assert.ok(before.covered > 0 || before.left < card.x - 0.5, `${scrolled}: the header is readable before the keyboard reaches it`);
        await header.focus();
        const after = await seen();
        assert.equal(after.covered, 0, `${scrolled}: reached, the header is covered`);
        assert.ok(
          after.left >= card.x - 0.5 && after.right <= card.x + card.width + 0.5,
          `${scrolled}: ${JSON.stringify({ after, card })}`,
        );
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

// How far a dialog scrolls sideways, and its buttons that do not lie within
// its padding, as "name (box)".
function dialogOverflow(dialog) {
  return dialog.evaluate(async (element) => {
    // Measured where it comes to rest, not while it zooms in.
    await Promise.all(element.getAnimations().map((animation) => animation.finished));
    const style = getComputedStyle(element);
    const edges = element.getBoundingClientRect();
    const left = edges.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    const right = edges.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
    const outside = [...element.querySelectorAll("button")]
      .map((button) => [button.textContent, button.getBoundingClientRect()])
      .filter(([, box]) => box.left < left - 0.5 || box.right > right + 0.5)
      .map(([name, box]) => `${name} (${Math.round(box.left)}..${Math.round(box.right)} of ${Math.round(left)}..${Math.round(right)})`);
    return { scroll: element.scrollWidth - element.clientWidth, outside };
  });
}

describe("dialogs in a narrow window", () => {
  it("wraps the German migration choice's buttons inside the dialog, in their order", async () => {
    const unityIdle = join(folder, "unity-idle.json");
    writeFileSync(unityIdle, "false");
    const program = await startProgram([
      ...projectsAnswer("migration.json", 2),
      "--answer",
      `project_is_unity_launching=${unityIdle}`,
      "--language",
      "de",
    ]);
    try {
      const de = table("de");
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      await page.goto(`${program.origin}/projects/`);
      await page
        .locator("tbody tr[data-project-path]")
        .first()
        .getByRole("button", { name: de["projects:button:migrate"], exact: true })
        .click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: de["projects:dialog:vpm migrate header"] }).waitFor();
      assert.deepEqual(await dialogOverflow(dialog), { scroll: 0, outside: [] });
      // Read as a user reads them: row by row, each from the left.
      const keys = [
        "general:button:cancel",
        "projects:button:backup and migrate",
        "projects:button:migrate copy",
        "projects:button:migrate in-place",
      ];
      const boxes = await Promise.all(keys.map((key) => dialog.getByRole("button", { name: de[key], exact: true }).boundingBox()));
      for (let i = 1; i < boxes.length; i++) {
        const [before, box] = [boxes[i - 1], boxes[i]];
        assert.ok(
          box.y > before.y + before.height / 2 || (Math.abs(box.y - before.y) < 1 && box.x > before.x),
          `${keys[i]} after ${keys[i - 1]}: ${JSON.stringify(boxes)}`,
        );
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the project page in a narrow window", () => {
  it("wraps a long folder name and path inside the header's card", async () => {
    const answers = join(folder, "project-page");
    mkdirSync(answers);
    const program = await startProgram(projectPageAnswers(answers, { count: 2 }));
    try {
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      const name = `${"AvatarProjectWithoutASpaceInItsName".repeat(3)}`;
      const path = `/home/someone/Unity Projects/${"FolderNameWithoutAnySpaces".repeat(4)}/${name}`;
      await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(path)}`);
      await page.getByText(name, { exact: true }).waitFor();
      assert.deepEqual(await textsOutsideCards(page), []);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth), 0);
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the project page's header", () => {
  it("keeps the Unity version's label, its selector and Open Unity on one line, in their order", async () => {
    for (const language of ["en", "de", "ja"]) {
      const texts = table(language);
      const answers = join(folder, `project-header-${language}`);
      mkdirSync(answers);
      const program = await startProgram([...projectPageAnswers(answers, { count: 2 }), "--language", language]);
      try {
        for (const width of [1280, 1920]) {
          const { context, page, problems } = await openProgram(browser, program, { viewport: { width, height: 800 } });
          await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent("/home/someone/Projects/Alpha Avatar")}`);
          const label = page.getByText(texts["projects:manage:unity version"], { exact: true });
          const selector = page.getByRole("combobox", { name: texts["projects:manage:unity version"], exact: true });
          const open = page.getByRole("group", { name: texts["projects:button:open unity"], exact: true });
          await open.getByRole("button", { name: texts["projects:button:open unity"], exact: true }).waitFor();
          const [l, s, o] = await Promise.all([label.boundingBox(), selector.boundingBox(), open.boundingBox()]);
          const middle = (box) => box.y + box.height / 2;
          const where = `${language} at ${width}`;
          assert.ok(
            l.x + l.width <= s.x && s.x + s.width <= o.x,
            `${where}: label ${JSON.stringify(l)}, selector ${JSON.stringify(s)}, Open Unity ${JSON.stringify(o)}`,
          );
          for (const [what, box] of [
            ["selector", s],
            ["Open Unity", o],
          ]) {
            assert.ok(Math.abs(middle(box) - middle(l)) < 2, `${where}: the ${what} on the label's line: ${middle(box)} and ${middle(l)}`);
          }
          assert.deepEqual(ownProblems(problems), []);
          await context.close();
        }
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
      await page
        .locator("tbody tr[data-project-path]")
        .first()
        .getByRole("button", { name: texts["general:button:more options"], exact: true })
        .click();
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

describe("form fields", () => {
  it("are named by their labels in the page's language", async () => {
    const texts = table("de");
    // A label may end in a colon beside its field; the name is the label's text.
    const bare = (text) =>
      text
        .replace(/<[^>]+>/g, "")
        .replace(/[:：]\s*$/, "")
        .trim();
    const labels = new Set(Object.values(texts).map(bare));
    const repository = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES });
    const home = makeHome();
    const { projects } = seedHome(home, repository);
    const project = seedProject(join(projects, "Alpha"));
    home.setDialogAnswers([project]);
    const program = await startRealProgram(home, { env: programEnv(repository) });
    try {
      const { context, page } = await openProgram(browser, program, WINDOW);
      await invokeCommand(page, "environment_set_language", { language: "de" });
      // The fields of `scope` whose names are no German label, as "role name".
      const misnamed = [];
      const check = async (where, scope, others = []) => {
        await scope.getByRole("textbox").or(scope.getByRole("combobox")).or(scope.getByRole("checkbox")).first().waitFor();
        // One line of the snapshot for each element, quoted as YAML where it holds ": ".
        const fields = (await scope.ariaSnapshot()).matchAll(
          /^\s*- '?(textbox|combobox|checkbox|radio|searchbox|spinbutton)(?: "((?:[^"\\]|\\.)*)")?/gm,
        );
        let count = 0;
        for (const [, role, name = ""] of fields) {
          count += 1;
          if (!labels.has(bare(name)) && !others.includes(name)) misnamed.push(`${where}: ${role} "${name}"`);
        }
        assert.ok(count > 0, `${where} has fields`);
      };
      const button = (key, scope = page) => scope.getByRole("button", { name: texts[key], exact: true });

      await page.goto(`${program.origin}/settings/`);
      await page.getByRole("combobox", { name: `${texts["settings:theme"]}:` }).waitFor();
      await check("settings", page.locator("body"));
      // No Unity Hub is known in this home: the page says so in German too.
      await page.getByText(texts["settings:unity hub not found"], { exact: true }).waitFor();
      // (Without a Unity Hub its page has no field.)
      for (const step of ["appearance", "project-path", "backups", "system-setting"]) {
        await page.goto(`${program.origin}/setup/${step}/`);
        await check(`/setup/${step}`, page.locator("body"));
      }

      await page.goto(`${program.origin}/projects/`);
      await page
        .getByRole("group", { name: texts["projects:create new project"] })
        .getByRole("button", { name: texts["general:button:more options"], exact: true })
        .click();
      await page.getByRole("menuitem", { name: texts["projects:add existing project"] }).click();
      const row = page.locator(`[data-project-path="${project}"]`);
      await row.waitFor();
      const dialog = page.getByRole("dialog");
      await page.getByRole("button", { name: texts["projects:create new project"], exact: true }).click();
      await dialog.getByText(texts["projects:hint:create project ready"]).waitFor();
      await check("the new project", dialog);
      await button("general:button:cancel", dialog).click();
      await dialog.waitFor({ state: "detached" });
      await row.getByRole("button", { name: texts["general:button:more options"], exact: true }).click();
      await page.getByRole("menuitem", { name: texts["projects:menuitem:copy project"] }).click();
      await dialog.getByText(texts["projects:hint:create project ready"]).waitFor();
      await check("the copy", dialog);
      await button("general:button:cancel", dialog).click();
      await dialog.waitFor({ state: "detached" });
      await invokeCommand(page, "environment_set_project_view_mode", { projectViewMode: "Grid" });
      await page.reload();
      await check("the project grid", page.locator("body"));

      await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(project)}`);
      await page.getByRole("combobox", { name: texts["projects:manage:unity version"], exact: true }).waitFor();

      await page.goto(`${program.origin}/packages/repositories/`);
      await page.getByRole("checkbox", { name: "E2E Repository", exact: true }).waitFor();
      // A repository's check box shows it: it is named by the repository.
      await check("the repositories", page.locator("body"), ["E2E Repository"]);
      await button("vpm repositories:button:add repository").click();
      await button("vpm repositories:dialog:headers", dialog).click();
      await check("a new repository", dialog);
      await button("general:button:cancel", dialog).click();
      await dialog.waitFor({ state: "detached" });

      await page.goto(`${program.origin}/packages/templates/`);
      await button("templates:create template").click();
      await dialog.getByRole("heading", { name: texts["templates:dialog:create template"] }).waitFor();
      await check("the template editor", dialog);
      assert.deepEqual(misnamed, []);
      await context.close();
    } finally {
      await program.stop();
      await repository.stop();
      home.remove();
    }
  });
});

// The texts of an element's drawn lines, in order.
function drawnLines(locator) {
  return locator.evaluate((element) => {
    const lines = [];
    let top = null;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = [...range.getClientRects()].find((r) => r.height > 0);
        if (lines.length === 0 || (box && box.top > top + box.height / 2)) {
          lines.push("");
          if (box) top = box.top;
        }
        lines[lines.length - 1] += node.data[i];
      }
    }
    return lines;
  });
}

describe("toasts", () => {
  it("wrap an address and a package's version at spaces and slashes, never inside a word that fits a line", async () => {
    // The worlds package the base project asks for fails its hash check.
    const packages = structuredClone(REPOSITORY_PACKAGES);
    packages["com.ziruro.worlds"]["3.6.0"].zipSHA256 = "0".repeat(64);
    const repository = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages });
    const home = makeHome();
    seedHome(home, repository);
    const program = await startRealProgram(home, { env: programEnv(repository), expectedErrors: ["has an unexpected SHA256 hash"] });
    try {
      // Held, each toast stays to be measured however slow the machine.
      const { context, page } = await openProgram(browser, program, WINDOW, { beforeSignIn: holdAnimations });
      const measure = async (toast, words) => {
        await toast.hover();
        const text = toast.locator(".brumo-toast-text");
        const lines = await drawnLines(text);
        assert.ok(lines.length > 1, JSON.stringify(lines));
        for (const line of lines.slice(0, -1)) assert.match(line, /[ /]$/, JSON.stringify(lines));
        for (const word of words)
          assert.ok(
            lines.some((line) => line.includes(word)),
            `${word} in ${JSON.stringify(lines)}`,
          );
        const [textBox, toastBox] = await Promise.all([text.boundingBox(), toast.boundingBox()]);
        assert.ok(textBox.x + textBox.width <= toastBox.x + toastBox.width, JSON.stringify({ textBox, toastBox }));
      };

      const missing = `${repository.origin}/nothere.json`;
      await page.goto(`${program.origin}/packages/repositories/`);
      await page.getByRole("button", { name: "Add Repository" }).click();
      await page.getByRole("textbox", { name: "URL", exact: true }).fill(missing);
      await page.getByRole("dialog").getByRole("button", { name: "Add Repository" }).click();
      await measure(page.locator(".Toastify__toast", { hasText: "Failed to download the repository:" }), [
        "nothere.json",
        repository.origin.slice("http://".length),
      ]);

      await page.goto(`${program.origin}/projects/`);
      await page.getByRole("button", { name: "Create New Project" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("combobox", { name: "Template" }).click();
      await page.getByRole("option", { name: "ZIRuro Worlds" }).click();
      const create = dialog.getByRole("button", { name: "Create" });
      await page.waitForFunction((button) => !button.disabled, await create.elementHandle());
      await create.click();
      await measure(page.locator(".Toastify__toast", { hasText: "com.ziruro.worlds@3.6.0 has an unexpected SHA256 hash" }), [
        "com.ziruro.worlds@3.6.0",
      ]);
      await context.close();
    } finally {
      await program.stop();
      await repository.stop();
      home.remove();
    }
  });
});

// The real program in a new home, for the pages of the set-up and the settings.
describe("labels and the set-up wizard, in every language", () => {
  let home;
  let program;
  before(async () => {
    home = makeHome();
    program = await startRealProgram(home);
  });
  after(async () => {
    await program?.stop();
    home?.remove();
  });

  async function showIn(page, language, path) {
    await page.goto(`${program.origin}${path}`);
    await page.locator(`html[lang="${language}"]`).waitFor();
  }

  it("keeps each header of the settings page's Unity list on one line", async () => {
    const { context, page } = await openProgram(browser, program, WINDOW);
    for (const language of LANGUAGES) {
      const texts = table(language);
      await invokeCommand(page, "environment_set_language", { language });
      await showIn(page, language, "/settings/");
      const headers = page
        .getByRole("table")
        .filter({ has: page.getByRole("columnheader", { name: texts["settings:unity:path"], exact: true }) })
        .getByRole("columnheader");
      await headers.first().waitFor();
      const tall = await headers.evaluateAll((cells) =>
        cells
          .filter((cell) => {
            const text = document.createRange();
            text.selectNodeContents(cell);
            return text.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(cell).lineHeight);
          })
          .map((cell) => cell.textContent),
      );
      assert.deepEqual(tall, [], language);
    }
    await context.close();
  });

  it("keeps a setting's label on one line beside its field", async () => {
    const { context, page } = await openProgram(browser, program, WINDOW);
    for (const language of LANGUAGES) {
      const texts = table(language);
      await invokeCommand(page, "environment_set_language", { language });
      await invokeCommand(page, "environment_set_project_view_mode", { projectViewMode: "Grid" });
      for (const [path, keys] of [
        ["/settings/", ["settings:language", "settings:theme"]],
        ["/setup/appearance/", ["settings:language", "settings:theme"]],
        ["/projects/", ["projects:sort by"]],
      ]) {
        await showIn(page, language, path);
        for (const key of keys) {
          const name = /[:：]$/.test(texts[key]) ? texts[key] : `${texts[key]}:`;
          const field = page.getByRole("combobox", { name, exact: true });
          const label = page.getByText(name, { exact: true });
          const [fieldBox, labelBox, lineHeight] = await Promise.all([
            field.boundingBox(),
            label.boundingBox(),
            label.evaluate((e) => parseFloat(getComputedStyle(e).lineHeight)),
          ]);
          assert.ok(labelBox.height < lineHeight * 1.5, `${language} ${path} ${name}: ${labelBox.height} px high, a line is ${lineHeight}`);
          assert.ok(labelBox.x + labelBox.width <= fieldBox.x, `${language} ${path} ${name} beside its field`);
        }
      }
    }
    await context.close();
  });

  it("keeps the card's height, the steps and the buttons in place from page to page, the welcome's card centred alone", async () => {
    const steps = ["appearance", "unity-hub", "project-path", "backups", "system-setting", "finish"];
    for (const viewport of [WINDOW.viewport, { width: 1024, height: 700 }]) {
      const { context, page } = await openProgram(browser, program, { viewport });
      for (const language of LANGUAGES) {
        const texts = table(language);
        await invokeCommand(page, "environment_set_language", { language });
        const places = [];
        for (const step of steps) {
          await showIn(page, language, `/setup/${step}/`);
          const card = page.locator(".bg-card", { has: page.getByRole("heading", { level: 1 }) });
          const next = card.getByRole("button", { name: texts[step === "finish" ? "setup:finish:next" : "setup:next"], exact: true });
          const back = card.getByRole("button", { name: texts["setup:back"], exact: true });
          const stepList = page.getByRole("list", { name: texts["setup:steps"] });
          await next.waitFor();
          await page.getByText(texts["setup:loading"]).waitFor({ state: "detached" });
          places.push({
            step,
            card: await card.boundingBox(),
            // The closing page's button is longer: its end stays where the others' is.
            next: await next.evaluate((e) => ({ right: e.getBoundingClientRect().right, top: e.getBoundingClientRect().top })),
            back: step === "appearance" || step === "finish" ? null : await back.boundingBox(),
            steps: step === "appearance" ? null : await stepList.boundingBox(),
          });
        }
        const at = `${language} at ${viewport.width}x${viewport.height}`;
        const [welcome, first] = places;
        for (const place of places.slice(1)) {
          assert.deepEqual(place.card, first.card, `${at}: the card of ${place.step}`);
          assert.deepEqual(place.next, first.next, `${at}: "Next" of ${place.step}`);
          if (place.back) assert.deepEqual(place.back, first.back, `${at}: "Back" of ${place.step}`);
          if (place.steps) assert.deepEqual(place.steps, first.steps, `${at}: the steps of ${place.step}`);
        }
        // The welcome has no steps: its card, as large and as high up as the
        // others', stands in the middle of the window, its "Next" where
        // theirs is within their card.
        const { x, ...size } = welcome.card;
        assert.deepEqual(size, { y: first.card.y, width: first.card.width, height: first.card.height }, `${at}: the card of the welcome`);
        assert.ok(Math.abs(x - (viewport.width - x - welcome.card.width)) <= 1, `${at}: the welcome's card at ${x}`);
        const within = (place) => ({ right: place.next.right - place.card.x, top: place.next.top });
        assert.deepEqual(within(welcome), within(first), `${at}: "Next" of the welcome`);
        const card = first.card;
        assert.ok(card.y >= 0 && card.y + card.height <= viewport.height, `${at}: the card within the window`);
      }
      await context.close();
    }
  });
});

describe("long texts without a space in a narrow window", () => {
  const long = `/home/someone/${"AVeryLongFolderNameWithoutAnySpaces".repeat(6)}`;
  const cases = [
    {
      name: "the settings page's Unity list wraps each path and keeps its source column in view",
      page: "/settings/",
      command: "environment_get_settings",
      answer: {
        default_project_path: `${long}/Projects`,
        project_backup_path: `${long}/Backups`,
        unity_hub: `${long}/UnityHub.AppImage`,
        unity_paths: Array.from({ length: 30 }, (_, i) => [`${long}/Ünïcödé エディター ${i}/Editor/Unity`, `2022.3.${i}f1`, i % 2 === 0]),
        show_prerelease_packages: false,
        backup_format: "default",
        release_channel: "stable",
        use_quelb_for_diz_protocol: false,
        default_unity_arguments: null,
        gui_animation: true,
        gui_compact: false,
        unity_hub_access_method: "ReadConfig",
        exclude_vpm_packages_from_backup: false,
      },
      shown: "2022.3.29f1",
      lastColumn: "Source",
    },
    {
      name: "the log page wraps a line of 5,000 characters and keeps its message column in view",
      page: "/log/",
      command: "util_get_log_entries",
      answer: [
        { time: "2026-01-01T00:00:00Z", level: "Info", target: "QUELB::x", message: "x".repeat(5000), gui_toast: null },
        { time: "2026-01-01T00:00:01Z", level: "Info", target: "QUELB::x", message: "after the long line", gui_toast: null },
      ],
      shown: "after the long line",
      lastColumn: "Message",
    },
  ];
  for (const { name, page: path, command, answer, shown, lastColumn } of cases) {
    it(name, async () => {
      const file = join(folder, `${command}.json`);
      writeFileSync(file, JSON.stringify(answer));
      const program = await startProgram(["--answer", `${command}=${file}`]);
      try {
        const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
        await page.goto(`${program.origin}${path}`);
        await page.getByText(shown, { exact: true }).waitFor();
        const viewport = tableViewport(page).first();
        assert.equal(await viewport.evaluate((v) => v.scrollWidth - v.clientWidth), 0);
        const header = await page.getByRole("columnheader", { name: lastColumn, exact: true }).boundingBox();
        const edges = await viewport.boundingBox();
        assert.ok(
          header.x + header.width <= edges.x + edges.width + 0.5,
          `${lastColumn} ends at ${header.x + header.width}, the table at ${edges.x + edges.width}`,
        );
        // No cell's text runs into the next column.
        const crowded = await viewport.evaluate((v) =>
          [...v.querySelectorAll("th, td")]
            .filter((cell) => cell.scrollWidth > cell.clientWidth + 1)
            .map((cell) => cell.textContent.slice(0, 40)),
        );
        assert.deepEqual(crowded, []);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth), 0);
        assert.deepEqual(ownProblems(problems), []);
        await context.close();
      } finally {
        await program.stop();
      }
    });
  }
});

describe("several long error toasts at once", () => {
  it("keeps each text inside its toast and the column of toasts inside the window", async () => {
    const errors = Array.from({ length: 5 }, (_, i) => ({
      time: `2026-01-01T00:00:0${i}Z`,
      level: "Error",
      target: "QUELB::x",
      message: i % 2 ? `failed: /home/someone/${"NoSpacesHere".repeat(60)}/file${i}` : `${"a long error text ".repeat(80)}${i}`,
      gui_toast: null,
      id: `harness-${i}`,
    }));
    const file = join(folder, "long-errors.json");
    writeFileSync(file, JSON.stringify(errors));
    const program = await startProgram(["--answer", `util_get_log_entries=${file}`]);
    try {
      // With the page's animations held still, all five toasts stay however
      // long a busy machine takes to draw the last. They are measured on the
      // page the sign-in lands on, which shows them first: a page opened after
      // it in the same tab shows no entry's toast again.
      const { context, page, problems } = await openProgram(
        browser,
        program,
        { viewport: { width: 1024, height: 700 } },
        { beforeSignIn: holdAnimations },
      );
      const measured = await page.waitForFunction(() => {
        const toasts = [...document.querySelectorAll(".Toastify__toast")];
        if (toasts.length < 5) return null;
        const column = document.querySelector(".Toastify__toast-container").getBoundingClientRect();
        const spilling = toasts.filter((toast) => {
          const text = toast.querySelector(".brumo-toast-text").getBoundingClientRect();
          return text.bottom > toast.getBoundingClientRect().bottom + 0.5;
        }).length;
        return { spilling, top: column.top, bottom: column.bottom, height: innerHeight };
      });
      const { spilling, top, bottom, height } = await measured.jsonValue();
      assert.equal(spilling, 0);
      assert.ok(top >= 0 && bottom <= height, `the toasts span ${top} to ${bottom} of ${height}`);
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});
