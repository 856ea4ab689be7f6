// The templates page and the template editor in Chromium against the real
// program, whose template files live in an empty home of the test's own.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, makeHome, openProgram, ownProblems, startRealProgram } from "./harness.mjs";
import { waitUntil } from "./program-fixtures.mjs";

let browser;
let home;
let program;
let exported;
before(async () => {
  browser = await launchBrowser();
  home = makeHome();
  // The file dialogs, in the order the tests ask: export to a file, then
  // import that file twice.
  exported = join(home.root, "Portable.quelbtemplate");
  home.setDialogAnswers([exported, exported, exported]);
  program = await startRealProgram(home);
});
after(async () => {
  await program?.stop();
  await browser?.close();
  home?.remove();
});

const customRows = (page, name) => page.locator("tr[data-template-id^='com.kelvoran.brumo.user.']", { hasText: name });

async function saveEditor(page, heading, edit) {
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: heading }).waitFor();
  await edit(dialog);
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
}

async function rowMenu(page, row, item) {
  await row.hover();
  await row.getByRole("button", { name: "More Options", exact: true }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

describe("the templates page", () => {
  it("creates, edits and duplicates a custom template; built-in ones stay fixed", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/packages/templates/`);
    const blank = page.locator("tr[data-template-id='com.kelvoran.brumo.blank']");
    await blank.waitFor();
    assert.equal(await blank.getByRole("button", { name: "More Options", exact: true }).isDisabled(), true);
    assert.equal(await blank.getByRole("button", { name: "Remove Template", exact: true }).getAttribute("aria-disabled"), "true");

    await page.getByRole("button", { name: "Create Template", exact: true }).click();
    await saveEditor(page, "Create Template", async (dialog) => {
      const save = dialog.getByRole("button", { name: "Save" });
      await dialog.getByPlaceholder("Your New Template").fill("E2E Template");
      await dialog.getByRole("combobox", { name: "Unity Version" }).fill("2022.3.22f1");
      assert.equal(await save.isDisabled(), true);
      await dialog.getByRole("combobox", { name: "Unity Version" }).fill("2022.3.x");
      await dialog.getByRole("combobox", { name: "Name", exact: true }).fill("com.example.tool");
      assert.equal(await save.isDisabled(), true);
      await dialog.getByRole("combobox", { name: "Version", exact: true }).fill("^1.2.0");
      await dialog.getByText("No UnityPackages").click();
    });
    const created = customRows(page, "E2E Template");
    await created.waitFor();
    assert.match(await created.innerText(), /No ID/);
    // The category names itself and says what it holds.
    await created.getByText("Custom", { exact: true }).hover();
    await page.getByRole("tooltip").getByText("Custom Templates are templates you created and you can edit with QUELB.", { exact: true }).waitFor();

    await rowMenu(page, created, "Edit Template");
    await saveEditor(page, "Edit Template", async (dialog) => {
      const name = dialog.getByPlaceholder("Your New Template");
      assert.equal(await name.inputValue(), "E2E Template");
      assert.equal(await dialog.getByRole("combobox", { name: "Unity Version" }).inputValue(), "2022.3.x");
      assert.equal(await dialog.getByRole("combobox", { name: "Version", exact: true }).inputValue(), "^1.2.0");
      await name.fill("E2E Renamed");
    });
    const renamed = customRows(page, "E2E Renamed");
    await renamed.waitFor();
    assert.equal(await customRows(page, "E2E Template").count(), 0);
    const editedId = await renamed.getAttribute("data-template-id");

    await rowMenu(page, renamed, "Duplicate Template");
    await saveEditor(page, "Create Template", async (dialog) => {
      assert.equal(await dialog.getByPlaceholder("Your New Template").inputValue(), "E2E Renamed");
    });
    await page.waitForFunction(
      () => document.querySelectorAll("tr[data-template-id^='com.kelvoran.brumo.user.']").length === 2,
    );
    const ids = await customRows(page, "E2E Renamed").evaluateAll((rows) => rows.map((r) => r.dataset.templateId));
    assert.equal(new Set(ids).size, 2);
    assert.ok(ids.includes(editedId));

    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("exports a custom template, imports it again over itself or not at all, and removes it", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/packages/templates/`);
    await page.locator("tr[data-template-id='com.kelvoran.brumo.blank']").waitFor();
    await page.getByRole("button", { name: "Create Template", exact: true }).click();
    await saveEditor(page, "Create Template", async (dialog) => {
      await dialog.getByPlaceholder("Your New Template").fill("Portable");
      await dialog.getByRole("combobox", { name: "Unity Version" }).fill("*");
      await dialog.getByText("No UnityPackages").click();
    });
    const row = customRows(page, "Portable");
    await row.waitFor();
    await rowMenu(page, row, "Export Template");
    await waitForFile(exported);

    const importFile = async () => {
      await page.getByRole("group", { name: "Create Template" }).getByRole("button", { name: "More Options", exact: true }).click();
      await page.getByRole("menuitem", { name: "Import Template" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: "Importing Existing Templates" }).waitFor();
      return dialog;
    };
    let dialog = await importFile();
    await dialog.getByRole("button", { name: "Update 1 templates" }).click();
    await page.locator(".Toastify__toast", { hasText: "Imported 1 template" }).waitFor();

    dialog = await importFile();
    await dialog.getByRole("checkbox").click();
    await dialog.getByRole("button", { name: "Update 0 templates" }).click();
    await page.locator(".Toastify__toast", { hasText: "Imported 0 templates" }).waitFor();
    assert.equal(await customRows(page, "Portable").count(), 1);

    await row.hover();
    await row.getByRole("button", { name: "Remove Template", exact: true }).click();
    const confirm = page.getByRole("dialog");
    await confirm.getByText("Are you sure you want to remove template Portable?").waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.locator(".Toastify__toast", { hasText: "Removed the Template" }).waitFor();
    await row.waitFor({ state: "detached" });

    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});

async function waitForFile(path) {
  await waitUntil(() => existsSync(path), `${path} was written`);
}
