// Where the keyboard is once a dialog has closed, in the real program: back on
// the control that opened the dialog when the page can take it again (the
// control is disabled while the dialog's work finishes), or, where that
// control has gone, on what took its place: the same package's row where the
// change has moved it, the row beside a removed one, the control beside a
// vanished one. Never on the page's body, from where a keyboard user starts
// again at the top.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, invokeCommand, openProgram } from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";
import { REPOSITORY_PACKAGES, seedProject, startSeededProgram } from "./program-fixtures.mjs";

// The control that has the focus: its label, and the row, card or group it is in.
const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "the page's body";
    const row = active.closest("[data-package-id], [data-project-path], [data-package-path]");
    return {
      row: row?.getAttribute("data-package-id") ?? row?.getAttribute("data-project-path") ?? row?.getAttribute("data-package-path") ?? null,
      group: active.closest('[role="group"]')?.getAttribute("aria-label") ?? null,
      label: (active.getAttribute("aria-label") ?? active.textContent).trim(),
    };
  });

// Waits until the focus is on `expected`; a focus that never gets there fails
// with where it is.
async function focusLandsOn(page, expected) {
  try {
    await page.waitForFunction(
      (expected) => {
        const active = document.activeElement;
        const row = active?.closest("[data-package-id], [data-project-path], [data-package-path]");
        const id =
          row?.getAttribute("data-package-id") ?? row?.getAttribute("data-project-path") ?? row?.getAttribute("data-package-path") ?? null;
        const group = active?.closest('[role="group"]')?.getAttribute("aria-label") ?? null;
        const label = (active?.getAttribute("aria-label") ?? active?.textContent ?? "").trim();
        return id === expected.row && group === expected.group && label === expected.label;
      },
      expected,
      { timeout: 60_000 },
    );
  } catch {
    assert.deepEqual(await focused(page), expected);
  }
}

// Presses `key` until `locator` has the focus (arrow keys in a list, Shift+Tab backwards).
async function pressUntil(page, locator, key) {
  await locator.waitFor();
  for (let presses = 0; presses < 400; presses++) {
    if (await locator.evaluate((e) => e === document.activeElement)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached ${locator}; the focus is on ${JSON.stringify(await focused(page))}`);
}

async function pressOn(page, locator, key = "Enter") {
  await pressUntil(page, locator, "Tab");
  await page.keyboard.press(key);
}

// Answers the open dialog with the keyboard: Tab to its button, Enter.
async function answer(page, button) {
  const dialog = page.getByRole("dialog");
  await pressOn(page, dialog.getByRole("button", { name: button, exact: true }));
  await dialog.waitFor({ state: "detached" });
}

const packageRow = (page, id) => page.locator(`tr[data-package-id="${id}"]`);
const rowButton = (page, id, name) => packageRow(page, id).getByRole("button", { name, exact: true });

describe("the focus after a package change on the project page", () => {
  let setup;
  before(async () => {
    setup = await startSeededProgram();
  });
  after(() => setup?.stop());

  const INSTALLED = { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0", "com.local.only": "1.0.0", "com.local.two": "1.0.0" };
  const rows = [
    {
      what: "adding a package from its row: its row's remove button, which took the add button's place",
      start: (page) => pressOn(page, rowButton(page, "com.e2e.tools", "Add Package")),
      focus: { row: "com.e2e.tools", group: null, label: "Remove Package" },
    },
    {
      what: "removing a package no repository offers: the same button of the row that took its place",
      start: (page) => pressOn(page, rowButton(page, "com.local.only", "Remove Package")),
      focus: { row: "com.local.two", group: null, label: "Remove Package" },
    },
    {
      what: "removing a package a repository offers: its row, moved among the packages not installed",
      start: (page) => pressOn(page, rowButton(page, "com.ziruro.worlds", "Remove Package")),
      focus: { row: "com.ziruro.worlds", group: null, label: "Add Package" },
    },
    {
      what: "upgrading from the Latest column, whose button goes: the next control of the row",
      start: (page) => pressOn(page, rowButton(page, "com.ziruro.base", "3.6.0")),
      focus: { row: "com.ziruro.base", group: null, label: "Remove Package" },
    },
    {
      what: "picking a version in the Installed column: that list again",
      start: async (page) => {
        await pressOn(page, packageRow(page, "com.ziruro.base").getByRole("combobox", { name: "Installed" }));
        // The list opens on the installed version; the newer one is above it.
        await pressUntil(page, page.getByRole("option", { name: "3.6.0" }), "ArrowUp");
        await page.keyboard.press("Enter");
      },
      focus: { row: "com.ziruro.base", group: null, label: "Installed" },
    },
    {
      what: "uninstalling the ticked packages, whose bar goes: the table's first row",
      start: async (page) => {
        await pressOn(page, packageRow(page, "com.local.only").getByRole("checkbox"), "Space");
        await pressOn(page, packageRow(page, "com.local.two").getByRole("checkbox"), "Space");
        // Back up to the bar, above the table.
        await pressUntil(page, page.getByRole("button", { name: "Uninstall Selected" }), "Shift+Tab");
        await page.keyboard.press("Enter");
      },
      focus: { row: "com.ziruro.base", group: null, label: "com.ziruro.base" },
    },
    {
      what: "upgrading everything from the toolbar, whose button goes: the toolbar's next button",
      start: (page) => pressOn(page, page.getByRole("button", { name: "Upgrade All (Latest)" })),
      focus: { row: null, group: null, label: "More Options" },
    },
    {
      what: "cancelling a removal: the remove button, once the page can take it again",
      start: (page) => pressOn(page, rowButton(page, "com.ziruro.base", "Remove Package")),
      button: "Cancel",
      focus: { row: "com.ziruro.base", group: null, label: "Remove Package" },
    },
  ];

  it("goes back to where the keyboard was, or beside it", async () => {
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    for (const [index, row] of rows.entries()) {
      const projectPath = seedProject(join(setup.projects, `Focus ${index}`), INSTALLED);
      await page.goto(`${setup.program.origin}/projects/manage/?projectPath=${encodeURIComponent(projectPath)}`);
      await packageRow(page, "com.e2e.tools").waitFor();
      await page.getByRole("button", { name: "Refresh Packages" }).and(page.locator(":enabled")).waitFor();
      await row.start(page);
      await page.getByRole("dialog").getByRole("heading", { name: "Apply Changes" }).waitFor();
      await answer(page, row.button ?? "Apply");
      await focusLandsOn(page, row.focus).catch((error) => {
        throw new Error(`${row.what}: ${error.message}`);
      });
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("the focus after a change in a long package table", () => {
  let setup;
  // More packages than the table draws at once: the last ones are drawn only when scrolled to.
  const many = Object.fromEntries(Array.from({ length: 80 }, (_, i) => [`com.e2e.many${String(i).padStart(2, "0")}`, { "1.0.0": {} }]));
  before(async () => {
    setup = await startSeededProgram({ id: "e2e.repository", name: "E2E Repository", packages: { ...REPOSITORY_PACKAGES, ...many } });
  });
  after(() => setup?.stop());

  it("follows a package installed from the end of the table to its row among the installed ones", async () => {
    const projectPath = seedProject(join(setup.projects, "Long"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    await page.goto(`${setup.program.origin}/projects/manage/?projectPath=${encodeURIComponent(projectPath)}`);
    await packageRow(page, "com.ziruro.base").waitFor();
    await page.getByRole("button", { name: "Refresh Packages" }).and(page.locator(":enabled")).waitFor();
    // The keyboard reaches the last row, and the first rows are no longer drawn.
    const last = Object.keys(many).at(-1);
    for (
      let presses = 0;
      (await packageRow(page, last).count()) === 0 || (await packageRow(page, "com.ziruro.base").count()) > 0;
      presses++
    ) {
      assert.ok(presses < 1000, "Tab reaches the end of the table");
      await page.keyboard.press("Tab");
    }
    await pressOn(page, rowButton(page, last, "Add Package"));
    await answer(page, "Apply");
    await focusLandsOn(page, { row: last, group: null, label: "Remove Package" });
    const box = await rowButton(page, last, "Remove Package").boundingBox();
    const view = await page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]").boundingBox();
    assert.ok(box.y >= view.y && box.y + box.height <= view.y + view.height, "the row is in view");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("the focus after removals and flows elsewhere", () => {
  let setup;
  before(async () => {
    setup = await startSeededProgram();
  });
  after(() => setup?.stop());

  it("goes to the next project when one is removed from the list, and back to Open Unity once it can be pressed again", async () => {
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    const paths = ["First", "Second", "Third"].map((name) => seedProject(join(setup.projects, name), { "com.ziruro.base": "3.5.0" }));
    for (const path of paths) {
      answerNextDialog(setup.home, path);
      assert.equal(await invokeCommand(page, "environment_add_project_with_picker"), "Successful");
    }
    await page.goto(`${setup.program.origin}/projects/`);
    const rowOf = (path) => page.locator(`tr[data-project-path="${path}"]`);
    await rowOf(paths[0]).waitFor();
    const order = await page
      .locator("tbody tr[data-project-path]")
      .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-project-path")));
    const [, removed, next] = order;

    await pressOn(page, rowOf(removed).getByRole("button", { name: "More Options", exact: true }));
    await pressUntil(page, page.getByRole("menuitem", { name: "Remove Project" }), "ArrowDown");
    await page.keyboard.press("Enter");
    await answer(page, "Remove from the List");
    await rowOf(removed).waitFor({ state: "detached" });
    await focusLandsOn(page, { row: next, group: null, label: "More Options" });

    // No Unity of the project's version: the dialog offers Unity Hub, while
    // the button that opened it stays disabled a moment longer.
    await pressOn(page, rowOf(next).getByRole("button", { name: "Open Unity", exact: true }));
    await page.getByRole("dialog").getByRole("button", { name: "Open Unity Hub" }).waitFor();
    await expectAccessible(page, "the offer of Unity Hub when no Unity is found", { within: page.getByRole("dialog") });
    await answer(page, "Close");
    await focusLandsOn(page, { row: next, group: null, label: "Open Unity" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("goes to the next package folder when one is removed through its own confirmation", async () => {
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    const folders = ["alpha", "beta"].map((name) => {
      const folder = join(setup.home.root, name);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "package.json"), JSON.stringify({ name: `com.e2e.${name}`, displayName: name, version: "1.0.0" }));
      return folder;
    });
    for (const folder of folders) {
      answerNextDialog(setup.home, folder);
      await invokeCommand(page, "environment_add_user_package_with_picker");
    }
    await page.goto(`${setup.program.origin}/packages/user-packages/`);
    const rowOf = (folder) => page.locator(`tr[data-package-path="${folder}"]`);
    await pressOn(page, rowOf(folders[0]).getByRole("button", { name: "Remove Package", exact: true }));
    await answer(page, "Remove Package");
    await rowOf(folders[0]).waitFor({ state: "detached" });
    await focusLandsOn(page, { row: folders[1], group: null, label: "Remove Package" });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
