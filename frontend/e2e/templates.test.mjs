// The templates page and the template editor in Chromium against the real
// program, whose template files live in an empty home of the test's own.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answerNextDialog,
  invokeCommand,
  launchBrowser,
  makeHome,
  openProgram,
  ownProblems,
  startProgram,
  startRealProgram,
  toastDrawn,
  toastsDrawn,
} from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";
import { waitUntil } from "./program-fixtures.mjs";

let browser;
let home;
let program;
let exported;
// A new home keeps the official repositories, whose download fails here.
const OFFICIAL_REPOSITORIES_UNREACHABLE = ["fetching remote repo: Unable to download from servers"];

before(async () => {
  browser = await launchBrowser();
  home = makeHome();
  // The file dialogs, in the order the tests ask: export to a file, then
  // import that file twice.
  exported = join(home.root, "Portable.quelbtemplate");
  home.setDialogAnswers([exported, exported, exported]);
  program = await startRealProgram(home, { expectedErrors: OFFICIAL_REPOSITORIES_UNREACHABLE });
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

// Whether a field shows the error style: its border, its ring and its text in
// one colour, which is not the dialog's.
const errorStyled = (field) =>
  field.evaluate((element) => {
    const style = getComputedStyle(element);
    const dialogColour = getComputedStyle(element.closest("[role=dialog]")).color;
    return (
      style.color !== dialogColour && style.borderTopColor === style.color && style.boxShadow.includes(`${style.color} 0px 0px 0px 1px`)
    );
  });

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
      const name = dialog.getByPlaceholder("Your New Template");
      const unity = dialog.getByRole("combobox", { name: "Unity Version" });
      const range = dialog.getByRole("combobox", { name: "Version", exact: true });
      // Each field that is not valid is drawn in the error style, and only then.
      const styled = async () => [await errorStyled(name), await errorStyled(unity), await errorStyled(range)];
      assert.deepEqual(await styled(), [true, true, false]);
      await name.fill("E2E Template");
      await unity.fill("2022.3.22f1");
      assert.equal(await save.isDisabled(), true);
      await unity.fill("2022.3.x");
      await dialog.getByRole("combobox", { name: "Name", exact: true }).fill("com.example.tool");
      assert.equal(await save.isDisabled(), true);
      await dialog.getByText("No UnityPackages").click();
      assert.deepEqual(await styled(), [false, false, true]);
      await range.fill("^1.2.0");
      await dialog.getByText("No UnityPackages").click();
      assert.deepEqual(await styled(), [false, false, false]);
    });
    const created = customRows(page, "E2E Template");
    await created.waitFor();
    assert.match(await created.innerText(), /No ID/);
    // The category names itself and says what it holds.
    await created.getByText("Custom", { exact: true }).hover();
    await page
      .getByRole("tooltip")
      .getByText("Custom Templates are templates you created and you can edit with QUELB.", { exact: true })
      .waitFor();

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
    await page.waitForFunction(() => document.querySelectorAll("tr[data-template-id^='com.kelvoran.brumo.user.']").length === 2);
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
    await expectAccessible(page, "the import of templates already there", { within: dialog });
    await dialog.getByRole("button", { name: "Update 1 templates" }).click();
    await toastDrawn(page, "Imported 1 template");

    dialog = await importFile();
    await dialog.getByRole("checkbox").click();
    await dialog.getByRole("button", { name: "Update 0 templates" }).click();
    // Nothing imported, and nothing went wrong: that is said too.
    await toastDrawn(page, "Imported 0 templates");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await customRows(page, "Portable").count(), 1);

    await row.hover();
    await row.getByRole("button", { name: "Remove Template", exact: true }).click();
    const confirm = page.getByRole("dialog");
    await confirm.getByText("Are you sure you want to remove template Portable?").waitFor();
    await expectAccessible(page, "a template's removal", { within: confirm });
    await confirm.getByRole("button", { name: "Delete" }).click();
    await toastDrawn(page, "Removed the Template");
    await row.waitFor({ state: "detached" });

    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});

describe("importing template files from elsewhere", () => {
  it("skips broken files with a clear error each, keeps names as text, and keeps every row and button in reach of a long name", async () => {
    const template = (fields, padding = "") =>
      `{${padding}"$type":"com.kelvoran.brumo.custom-template","formatVersion":"1.0","base":"com.kelvoran.brumo.blank",` +
      JSON.stringify(fields).slice(1);
    const markup = "<img src=x onerror=alert(1)><b>Bold</b>";
    const long = "W".repeat(500);
    program.expectErrors("Invalid template: not-json.quelbtemplate", "Invalid template: wrong-types.quelbtemplate");
    const files = [
      ["not-json", "<html>not json</html>"],
      ["wrong-types", template({ displayName: 5, id: "com.example.wrong" })],
      ["markup", template({ displayName: markup, id: "com.example.markup" })],
      ["long", template({ displayName: long, id: "com.example.long" })],
      // Sixteen megabytes, nearly all of it white space before the fields.
      ["huge", template({ displayName: "Huge", id: "com.example.huge" }, " ".repeat(16 * 1024 * 1024))],
    ].map(([name, content]) => {
      const path = join(home.root, `${name}.quelbtemplate`);
      writeFileSync(path, content);
      return path;
    });
    const { context, page } = await openProgram(browser, program);
    const toast = (text) => toastDrawn(page, text);
    const importFiles = async (paths) => {
      answerNextDialog(home, paths.join("\t"));
      await page.getByRole("group", { name: "Create Template" }).getByRole("button", { name: "More Options", exact: true }).click();
      await page.getByRole("menuitem", { name: "Import Template" }).click();
    };
    // Within the window's width without scrolling sideways; a tall row may
    // still lie below the fold, where scrolling down reaches it.
    const inView = async (locator, { below = false } = {}) => {
      const box = await locator.boundingBox();
      const { width, height } = page.viewportSize();
      assert.ok(box && box.x >= 0 && box.x + box.width <= width && (below || box.y + box.height <= height), JSON.stringify(box));
    };
    await page.goto(`${program.origin}/packages/templates/`);
    await page.locator("tr[data-template-id='com.kelvoran.brumo.blank']").waitFor();

    // A broken file alone: its error, and no word of success.
    await importFiles([files[0]]);
    await toast("Invalid template: not-json.quelbtemplate: expected value at line 1 column 1");
    // A chooser cancelled imports nothing, and says so: the only such word
    // drawn, as the broken file's would have come before it.
    await importFiles(["cancel"]);
    await toast("Imported 0 templates");
    assert.deepEqual(
      (await toastsDrawn(page)).filter((text) => text.startsWith("Imported")),
      ["Imported 0 templates"],
    );
    await importFiles(files);
    for (const text of [
      "Invalid template: not-json.quelbtemplate: expected value at line 1 column 1",
      "Invalid template: wrong-types.quelbtemplate: displayName: invalid type: integer `5`, expected a string",
      "Imported 3 templates",
    ]) {
      await toast(text);
    }
    const markupRow = page.locator("tr[data-template-id='com.example.markup']");
    assert.equal(await markupRow.locator("td").nth(1).innerText(), markup);
    assert.equal(await markupRow.locator("img, b").count(), 0);
    await page.locator("tr[data-template-id='com.example.huge']", { hasText: "Huge" }).waitFor();
    const longRow = page.locator("tr[data-template-id='com.example.long']");
    await longRow.hover();
    await inView(longRow.getByRole("button", { name: "More Options", exact: true }), { below: true });

    await page.setViewportSize({ width: 1024, height: 700 });
    await importFiles([files[3]]);
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Importing Existing Templates" }).waitFor();
    await dialog.getByRole("checkbox", { name: long }).waitFor();
    assert.ok(await dialog.evaluate((d) => d.scrollWidth <= d.clientWidth), "the dialog scrolls sideways");
    const update = dialog.getByRole("button", { name: "Update 1 templates" });
    await inView(update);
    await update.click();
    await toast("Imported 1 template");
    assert.deepEqual(
      (await toastsDrawn(page)).filter((text) => text.startsWith("Imported")),
      ["Imported 0 templates", "Imported 3 templates", "Imported 1 template"],
    );

    // The table fits its card at this width, German dates and categories
    // included: it does not scroll sideways, and every row's buttons lie
    // within the card (a tall row's may lie below the fold).
    for (const language of ["en", "de"]) {
      await invokeCommand(page, "environment_set_language", { language });
      await page.reload();
      await page.locator(`html[lang="${language}"]`).waitFor();
      await longRow.waitFor();
      const fit = await page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]").evaluate((viewport) => {
        const card = viewport.getBoundingClientRect();
        const outside = [...viewport.querySelectorAll("tbody tr button")]
          .filter((button) => button.getBoundingClientRect().right > card.right + 0.5)
          .map((button) => `${button.closest("tr").dataset.templateId} ${button.getAttribute("aria-label")}`);
        return { sideways: viewport.scrollWidth - viewport.clientWidth, outside };
      });
      assert.deepEqual(fit, { sideways: 0, outside: [] }, language);
    }
    await invokeCommand(page, "environment_set_language", { language: "en" });
    await context.close();
  });
});

describe("a custom template with Unity packages", () => {
  let folder;
  let stand;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "quelb-e2e-templates-"));
    const information = {
      templates: [
        {
          display_name: "With Packages",
          id: "com.example.with-packages",
          unity_versions: ["2022.3.22f1"],
          available: true,
          has_unitypackage: true,
        },
      ],
      recent_project_locations: [],
      favorite_templates: [],
      last_used_template: null,
      templates_version: 1,
      default_path: "/home/someone/Projects",
    };
    writeFileSync(join(folder, "information.json"), JSON.stringify(information));
    stand = await startProgram(["--answer", `environment_project_creation_information=${join(folder, "information.json")}`]);
  });
  after(async () => {
    await stand?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // The page's first tooltip is the export item's, inside the row's menu.
  it("lets the keyboard reach its export item, which tells why it cannot export", async () => {
    const { context, page, problems } = await openProgram(browser, stand);
    await page.goto(`${stand.origin}/packages/templates/`);
    const row = page.locator("tr[data-template-id='com.example.with-packages']");
    await row.getByRole("button", { name: "More Options", exact: true }).focus();
    const focusedItem = (name) =>
      page.waitForFunction(
        (text) => document.activeElement?.getAttribute("role") === "menuitem" && document.activeElement.textContent === text,
        name,
      );
    await page.keyboard.press("Enter");
    await focusedItem("Edit Template");
    for (const item of ["Duplicate Template", "Export Template"]) {
      await page.keyboard.press("ArrowDown");
      await focusedItem(item);
    }
    await page.getByRole("tooltip", { name: "You cannot export templates with unity packages since it's not portable." }).waitFor();
    await focusedItem("Export Template");
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});

async function waitForFile(path) {
  await waitUntil(() => existsSync(path), `${path} was written`);
}

describe("the templates page's layout", () => {
  let layoutHome;
  let layoutProgram;
  before(async () => {
    layoutHome = makeHome();
    layoutProgram = await startRealProgram(layoutHome, { expectedErrors: OFFICIAL_REPOSITORIES_UNREACHABLE });
  });
  after(async () => {
    await layoutProgram?.stop();
    layoutHome?.remove();
  });

  const WIDTHS = [1024, 1280, 1920];
  const LANGUAGES = ["en", "de", "ja"];

  // The widths of the table's columns, by its header cells, and the cells
  // whose text runs past their edge.
  const tableLayout = (page) =>
    page.evaluate(() => ({
      columns: [...document.querySelectorAll("thead th")].map((cell) => cell.getBoundingClientRect().width),
      spilling: [...document.querySelectorAll("table th, table td")]
        .filter((cell) => cell.scrollWidth > cell.clientWidth + 1)
        .map((cell) => cell.textContent),
    }));

  it("keeps its columns when a template with a long name appears, every text within its cell, in English, German and Japanese", async () => {
    const { context, page, problems } = await openProgram(browser, layoutProgram);
    const before = new Map();
    const visit = async (language, width, wanted) => {
      await page.setViewportSize({ width, height: 800 });
      await page.goto(`${layoutProgram.origin}/packages/templates/`);
      await page.locator(wanted).waitFor();
      return tableLayout(page);
    };
    for (const language of LANGUAGES) {
      await invokeCommand(page, "environment_set_language", { language });
      for (const width of WIDTHS) {
        const layout = await visit(language, width, "tr[data-template-id='com.kelvoran.brumo.blank']");
        assert.deepEqual(layout.spilling, [], `${language} at ${width}px`);
        before.set(`${language} ${width}`, layout.columns);
      }
    }
    const long = "A template whose name goes on and on, longer than any column of the table";
    await invokeCommand(page, "environment_save_template", {
      id: null,
      base: "com.kelvoran.brumo.blank",
      name: long,
      unityRange: "*",
      vpmPackages: [],
      unityPackages: [],
    });
    for (const language of LANGUAGES) {
      await invokeCommand(page, "environment_set_language", { language });
      for (const width of WIDTHS) {
        const layout = await visit(language, width, "tr[data-template-id^='com.kelvoran.brumo.user.']");
        assert.deepEqual(layout.spilling, [], `${language} at ${width}px`);
        const kept = before.get(`${language} ${width}`);
        assert.ok(
          layout.columns.every((w, i) => Math.abs(w - kept[i]) < 0.5),
          `${language} at ${width}px: ${JSON.stringify(kept)} became ${JSON.stringify(layout.columns)}`,
        );
      }
    }
    await invokeCommand(page, "environment_set_language", { language: "en" });
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  // A field's suggestions belong to it: they close once the focus leaves it,
  // by the keyboard or by a click, and cover no other field.
  it("closes a field's suggestions when the focus leaves it, and leaves the next field its click", async () => {
    const { context, page, problems } = await openProgram(browser, layoutProgram);
    await page.goto(`${layoutProgram.origin}/packages/templates/`);
    await page.getByRole("button", { name: "Create Template", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Create Template" });
    const unity = dialog.getByRole("combobox", { name: "Unity Version" });
    const name = dialog.getByRole("combobox", { name: "Name", exact: true });
    const suggestions = page.getByRole("listbox");
    const open = async () => {
      await unity.click();
      await suggestions.waitFor();
      assert.equal(await unity.getAttribute("aria-expanded"), "true");
    };

    await open();
    await page.keyboard.press("Tab");
    await suggestions.waitFor({ state: "detached" });
    assert.equal(await unity.getAttribute("aria-expanded"), "false");
    assert.equal(await unity.evaluate((field) => field === document.activeElement), false, "the focus moved on");

    // A click on the field below goes to that field, not to a suggestion over it.
    await open();
    const chosen = await unity.inputValue();
    const box = await name.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await suggestions.waitFor({ state: "detached" });
    assert.equal(await name.evaluate((field) => field === document.activeElement), true, "the click reached the field below");
    assert.equal(await unity.inputValue(), chosen);

    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("keeps the editor's top where it opened while package rows are added", async () => {
    const { context, page, problems } = await openProgram(browser, layoutProgram);
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      await page.goto(`${layoutProgram.origin}/packages/templates/`);
      await page.getByRole("button", { name: "Create Template", exact: true }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: "Create Template" }).waitFor();
      // Measured once its opening animation has ended.
      await dialog.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((a) => a.finished)));
      const top = (await dialog.boundingBox()).y;
      const rows = dialog.getByRole("combobox", { name: "Name", exact: true });
      for (let added = 1; added <= 6; added++) {
        await dialog.getByRole("button", { name: "Add Row" }).last().click();
        await rows.nth(added).waitFor();
        const box = await dialog.boundingBox();
        assert.ok(Math.abs(box.y - top) < 0.5, `${width}px, ${added} rows added: the top moved from ${top} to ${box.y}`);
        assert.ok(box.y + box.height <= 800, `${width}px, ${added} rows added: the dialog ends at ${box.y + box.height}`);
      }
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});
