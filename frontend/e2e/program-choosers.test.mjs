// The program's choosers in a browser tab: the real program without a window
// asks the signed-in page to show its own file and folder chooser, and the
// commands answer with what the user chose there. Nothing is scripted: the
// tests click and type as a user does, and check what the program wrote.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  invokeCommand,
  launchBrowser,
  makeHome,
  openProgram as openTab,
  ownProblems,
  startRealProgram,
  writeDataFile,
  toastDrawn,
} from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";
import { readJson, waitUntil } from "./program-fixtures.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

let browser;
let home;
let program;
let repository;
const settingsFile = () => join(home.dataFolder, "settings.json");
const settings = () => readJson(settingsFile());
const at = (...parts) => join(home.home, ...parts);

before(async () => {
  browser = await launchBrowser();
  // A repository the program can read: one it could not would log an error,
  // and every page shows the errors logged before it opened as toasts.
  repository = await startRepositoryServer({ id: "e2e", name: "E2E", packages: {} });
  home = makeHome();
  // A finished set-up without a project folder chosen yet.
  writeDataFile(home, "brumo/settings.json", { ignoreOfficialRepository: true, ignoreCuratedRepository: true });
  writeDataFile(home, "brumo/gui-config.json", { setupProcessProgress: 31 });
  writeDataFile(home, "settings.json", {
    userRepos: [{ localPath: join(home.dataFolder, "Repos", "e2e.json"), url: repository.url, id: "e2e", name: "E2E", headers: {} }],
  });
  for (const folder of ["Work/Alpha", "Work/Beta", "Typed/Inside", "Assets/Nested"]) mkdirSync(at(folder), { recursive: true });
  for (const name of ["tool.unitypackage", "Extra.UNITYPACKAGE", "notes.txt"]) writeFileSync(at("Assets", name), "x");
  for (const name of ["pkg-one", "pkg-two"]) {
    mkdirSync(at("Packages", name), { recursive: true });
    writeFileSync(at("Packages", name, "package.json"), JSON.stringify({ name: `com.e2e.${name}`, version: "1.0.0", displayName: name }));
  }
  program = await startRealProgram(home, { scriptedDialogs: false });
});
// Every tab a test opened is closed after it, also when the test failed half
// way: a chooser left open would hold the settings for the tests after it.
const tabs = [];
async function openProgram(...args) {
  const opened = await openTab(...args);
  tabs.push(opened.context);
  return opened;
}
afterEach(async () => {
  await Promise.all(tabs.splice(0).map((context) => context.close()));
});

after(async () => {
  await program?.stop();
  await repository?.stop();
  await browser?.close();
  home?.remove();
});

// The settings card whose heading is `title`.
const settingCard = (page, title) =>
  page
    .locator("div")
    .filter({ has: page.getByRole("heading", { name: title, exact: true }) })
    .filter({ has: page.getByRole("button", { name: "Select" }) })
    .last();

async function openSettings() {
  const opened = await openProgram(browser, program);
  await opened.page.goto(`${program.origin}/settings/`);
  await settingCard(opened.page, "Default Project Path").waitFor();
  return opened;
}

// Opens the project folder's chooser; answers the chooser, once it is up.
async function pickProjectFolder(page) {
  await settingCard(page, "Default Project Path").getByRole("button", { name: "Select" }).click();
  const chooser = page.getByRole("dialog", { name: "Choose a Folder" });
  await chooser.getByRole("listbox", { name: "Folders and files" }).waitFor();
  return chooser;
}

const entryNames = (chooser) => chooser.getByRole("option").allInnerTexts();
const shownPath = (page) => settingCard(page, "Default Project Path").getByRole("textbox");

// Waits until the field `locator` holds `expected`: the page fills it when the
// program's answer arrives, which may come after what the test waited for.
async function assertValue(locator, expected) {
  const field = await locator.elementHandle();
  try {
    await locator.page().waitForFunction(([input, value]) => input.value === value, [field, expected]);
  } catch {
    assert.equal(await locator.inputValue(), expected);
  } finally {
    await field.dispose();
  }
}

describe("the choosers of a program without a window", () => {
  it("cancelling the unset backup folder's chooser stores its default and answers that nothing was chosen", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    assert.ok(!settings().projectBackupPath);
    const answer = invokeCommand(page, "environment_pick_project_backup_path");
    const chooser = page.getByRole("dialog", { name: "Choose a Folder" });
    await chooser.getByRole("listbox", { name: "Folders and files" }).waitFor();
    // The default folder does not exist yet: the chooser opens at the nearest folder above it.
    await assertValue(chooser.getByRole("textbox", { name: "Path" }), `${home.home}/`);
    assert.ok((await entryNames(chooser)).includes("Work"));
    await page.keyboard.press("Escape");
    await chooser.waitFor({ state: "detached" });
    assert.deepEqual(await answer, { type: "NoFolderSelected" });
    assert.equal(settings().projectBackupPath, at("QUELB", "Backups"));
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("chooses the project folder by clicking through the folders", async () => {
    const { context, page, problems } = await openSettings();
    const chooser = await pickProjectFolder(page);
    await chooser.getByRole("option", { name: "Work" }).dblclick();
    await chooser.getByRole("option", { name: "Alpha" }).waitFor();
    assert.deepEqual(await entryNames(chooser), ["Alpha", "Beta"]);
    await chooser.getByRole("option", { name: "Beta" }).click();
    assert.equal(await chooser.getByRole("option", { name: "Beta" }).getAttribute("aria-selected"), "true");
    await expectAccessible(page, "the folder chooser", { within: chooser });
    await chooser.getByRole("button", { name: "Choose" }).click();
    await chooser.waitFor({ state: "detached" });
    await waitUntil(() => settings().defaultProjectPath === at("Work", "Beta"), "the chosen folder is stored");
    await toastDrawn(page, "Updated the default project path successfully!");
    await assertValue(shownPath(page), at("Work", "Beta"));
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("chooses the project folder by a typed path: Enter moves into it, Enter again chooses it", async () => {
    const { context, page } = await openSettings();
    const chooser = await pickProjectFolder(page);
    const field = chooser.getByRole("textbox", { name: "Path" });
    // It opens where the stored folder is, with the field ready for typing.
    await assertValue(field, `${at("Work", "Beta")}/`);
    await field.evaluate(
      (input) =>
        new Promise((resolve) => {
          const check = () => (input === document.activeElement ? resolve() : requestAnimationFrame(check));
          check();
        }),
    );
    await field.fill("/no/such/folder");
    await page.keyboard.press("Enter");
    await chooser.getByRole("status").getByText("There is no file or folder at this path.").waitFor();
    await field.fill("~/Typed/");
    await page.keyboard.press("Enter");
    await chooser.getByRole("option", { name: "Inside" }).waitFor();
    await assertValue(field, `${at("Typed")}/`);
    await page.keyboard.press("Enter");
    await chooser.waitFor({ state: "detached" });
    await waitUntil(() => settings().defaultProjectPath === at("Typed"), "the typed folder is stored");
    await assertValue(shownPath(page), at("Typed"));
    await context.close();
  });

  it("adds several user packages at once, ticked in one folder", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/packages/user-packages/`);
    await page.getByRole("button", { name: "Add Package" }).click();
    const chooser = page.getByRole("dialog", { name: "Choose Folders" });
    const list = chooser.getByRole("listbox", { name: "Folders and files" });
    await list.waitFor();
    assert.equal(await list.getAttribute("aria-multiselectable"), "true");
    await chooser.getByRole("textbox", { name: "Path" }).fill(at("Packages"));
    await page.keyboard.press("Enter");
    // The keyboard alone: down to each package, Space ticks it.
    await chooser.getByRole("option", { name: "pkg-one" }).waitFor();
    await list.focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    assert.equal(await chooser.getByRole("option", { selected: true }).count(), 2);
    await expectAccessible(page, "the chooser of several folders", { within: chooser });
    await chooser.getByRole("button", { name: "Choose" }).click();
    await chooser.waitFor({ state: "detached" });
    await toastDrawn(page, "The package was added successfully.");
    assert.deepEqual(settings().userPackageFolders, [at("Packages", "pkg-one"), at("Packages", "pkg-two")]);
    await page.getByText("pkg-two", { exact: true }).waitFor();
    await context.close();
  });

  it("picks Unity packages for a template: only the files of the filter are offered, over the editor", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/packages/templates/`);
    await page.getByRole("button", { name: "Create Template", exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Create Template" });
    await editor.getByText("No UnityPackages").waitFor();
    await editor.getByRole("button", { name: "Add", exact: true }).click();
    const chooser = page.getByRole("dialog", { name: "Choose Files" });
    await chooser.getByRole("listbox").waitFor();
    await chooser.getByText("File type: Unity Package (*.unitypackage)").waitFor();
    await chooser.getByRole("option", { name: "Assets" }).dblclick();
    await chooser.getByRole("option", { name: "Nested" }).waitFor();
    assert.deepEqual(await entryNames(chooser), ["Nested", "Extra.UNITYPACKAGE", "tool.unitypackage"]);
    await chooser.getByRole("option", { name: "tool.unitypackage" }).click();
    await chooser.getByRole("option", { name: "Extra.UNITYPACKAGE" }).click();
    await chooser.getByRole("button", { name: "Choose" }).click();
    await chooser.waitFor({ state: "detached" });
    const paths = await editor
      .getByRole("table", { name: "UnityPackages", exact: true })
      .getByRole("textbox")
      .evaluateAll((inputs) => inputs.map((i) => i.value));
    assert.deepEqual(paths.sort(), [at("Assets", "Extra.UNITYPACKAGE"), at("Assets", "tool.unitypackage")]);
    await context.close();
  });

  it("exports the repository list where the save chooser says, replacing a file only when asked", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/packages/repositories/`);
    const exportTo = async () => {
      await page.getByRole("button", { name: "More Options" }).first().click();
      await page.getByRole("menuitem", { name: "Export Repository List" }).click();
      const chooser = page.getByRole("dialog", { name: "Save As" });
      await chooser.getByRole("listbox").waitFor();
      return chooser;
    };
    let chooser = await exportTo();
    const field = chooser.getByRole("textbox", { name: "Path" });
    await assertValue(field, at("repositories.txt"));
    await chooser.getByRole("option", { name: "Work" }).dblclick();
    await chooser.getByRole("option", { name: "Alpha" }).waitFor();
    // The name the program offered follows into the folder.
    await assertValue(field, at("Work", "repositories.txt"));
    await expectAccessible(page, "the save chooser", { within: chooser });
    await chooser.getByRole("button", { name: "Save" }).click();
    await chooser.waitFor({ state: "detached" });
    await waitUntil(() => readdirSync(at("Work")).includes("repositories.txt"), "the list is written");
    assert.equal(readFileSync(at("Work", "repositories.txt"), "utf8"), `${repository.url}\n`);

    writeFileSync(at("Work", "repositories.txt"), "old");
    chooser = await exportTo();
    await chooser.getByRole("textbox", { name: "Path" }).fill(at("Work", "repositories.txt"));
    await page.keyboard.press("Enter");
    await chooser.getByText('"repositories.txt" already exists. Choose Replace to write over it.').waitFor();
    assert.equal(readFileSync(at("Work", "repositories.txt"), "utf8"), "old");
    await chooser.getByRole("button", { name: "Replace" }).click();
    await chooser.waitFor({ state: "detached" });
    await waitUntil(() => readFileSync(at("Work", "repositories.txt"), "utf8") !== "old", "the list is written again");
    await context.close();
  });

  // A folder picked from the project page: the chooser opens in `folder`.
  async function pickDirectory(folder) {
    const opened = await openProgram(browser, program);
    await opened.page.goto(`${program.origin}/projects/`);
    await opened.page.getByRole("button", { name: "Create New Project" }).waitFor();
    const answer = invokeCommand(opened.page, "util_pick_directory", { current: folder });
    const chooser = opened.page.getByRole("dialog", { name: "Choose a Folder" });
    await chooser.getByRole("listbox", { name: "Folders and files" }).waitFor();
    await chooser.getByRole("option").first().waitFor();
    return { ...opened, answer, chooser };
  }

  it("shows a messy folder's names as they are and answers the very folder clicked", async () => {
    const messy = at("Messy");
    const names = ["Beta", "Beta ", " Beta", "new\nline", "newline", "<img src=x onerror=alert(1)>", "漢字 😀", "-dash", "x".repeat(255)];
    for (const name of names) mkdirSync(join(messy, name), { recursive: true });
    // Linux takes any bytes but "/" in a name; this one is no text.
    mkdirSync(Buffer.from(`${messy}/not-\xff-text`, "latin1"));
    for (const clicked of ["Beta ", "new\nline"]) {
      const { problems, answer, chooser } = await pickDirectory(messy);
      await chooser.getByRole("status").getByText("Entries not shown because their names are not valid text: 1.").waitFor();
      const shown = await entryNames(chooser);
      const visible = (name) => name.replace("\n", "<U+000A>");
      assert.deepEqual([...shown].sort(), names.map(visible).sort());
      assert.equal(await chooser.locator("img").count(), 0);
      await chooser
        .getByRole("option")
        .nth(shown.indexOf(visible(clicked)))
        .click();
      await assertValue(chooser.getByRole("textbox", { name: "Path" }), join(messy, visible(clicked)));
      await chooser.getByRole("button", { name: "Choose" }).click();
      assert.deepEqual(await answer, { type: "Successful", new_path: join(messy, clicked) });
      assert.deepEqual(ownProblems(problems), []);
    }
  });

  it("shows the top of a folder too big to list whole", async () => {
    const big = at("Big");
    mkdirSync(join(big, "zz-folder"), { recursive: true });
    for (let i = 0; i < 20000; i++) writeFileSync(join(big, `f${i}.txt`), "");
    const { page, answer, chooser } = await pickDirectory(big);
    await chooser.getByRole("status").getByText("Only the first 5000 entries are shown; type a path to reach the others.").waitFor();
    assert.deepEqual((await entryNames(chooser)).slice(0, 6), ["zz-folder", "f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await answer, { type: "NoFolderSelected" });
  });

  it("two choosers asked for at once come up one over the other, each answered by itself", async () => {
    mkdirSync(at("Both", "First"), { recursive: true });
    mkdirSync(at("Both", "Second"), { recursive: true });
    const { page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    const first = invokeCommand(page, "util_pick_directory", { current: at("Both", "First") });
    const second = invokeCommand(page, "util_pick_directory", { current: at("Both", "Second") });
    // The one on top is the one a user (and a screen reader) reaches; the
    // other comes back when it has been answered.
    const chooser = page.getByRole("dialog", { name: "Choose a Folder" });
    const field = chooser.getByRole("textbox", { name: "Path" });
    await chooser.getByRole("listbox", { name: "Folders and files" }).waitFor();
    // Both are up, and the one on top shows its folder once its answer has arrived.
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] input').length === 2);
    const both = [`${at("Both", "First")}/`, `${at("Both", "Second")}/`];
    let onTop = "";
    await waitUntil(async () => both.includes((onTop = await field.inputValue())), "the chooser on top shows its folder");
    await chooser.getByRole("button", { name: "Choose" }).click();
    await page.waitForFunction(
      (top) =>
        document.querySelectorAll('[role="dialog"] input').length === 1 && document.querySelector('[role="dialog"] input').value !== top,
      onTop,
    );
    await assertValue(field, onTop.endsWith("First/") ? `${at("Both", "Second")}/` : `${at("Both", "First")}/`);
    // The focus is back in the chooser left, so the keyboard alone cancels it.
    await page.keyboard.press("Escape");
    const answers = [await first, await second];
    const chosen = { type: "Successful", new_path: onTop.slice(0, -1) };
    assert.deepEqual(answers, onTop.endsWith("First/") ? [chosen, { type: "NoFolderSelected" }] : [{ type: "NoFolderSelected" }, chosen]);
  });

  it("one tab's answer closes the chooser in the others; a tab that goes away answers cancel", async () => {
    const first = await openSettings();
    const second = await openSettings();
    const before = settings().defaultProjectPath;
    const chooser = await pickProjectFolder(first.page);
    const mirrored = second.page.getByRole("dialog", { name: "Choose a Folder" });
    await mirrored.getByRole("listbox", { name: "Folders and files" }).waitFor();
    await mirrored.getByRole("button", { name: "Cancel" }).click();
    await chooser.waitFor({ state: "detached" });
    await mirrored.waitFor({ state: "detached" });

    // The only tab closes with the chooser open: the command hears a cancel
    // and lets go of the settings, so the next chooser can open.
    await second.context.close();
    await pickProjectFolder(first.page);
    await first.context.close();
    const log = () =>
      readdirSync(join(home.dataFolder, "brumo", "gui-logs"))
        .map((name) => readFileSync(join(home.dataFolder, "brumo", "gui-logs", name), "utf8"))
        .join("");
    // The program hears of the closed tab on its own time; a tab opened before
    // that would be shown the chooser still open.
    await waitUntil(() => /no page shows the pick_folder dialog any more; answered as cancelled/.test(log()), "the chooser is cancelled");
    const third = await openSettings();
    const next = await pickProjectFolder(third.page);
    assert.equal(await third.page.getByRole("dialog").count(), 1);
    await next.getByRole("button", { name: "Cancel" }).click();
    await next.waitFor({ state: "detached" });
    assert.equal(settings().defaultProjectPath, before);
    await third.context.close();
  });

  it("many choosers asked at once hold up no other command; those past the most that may be open are refused", async () => {
    const { page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    program.expectErrors("too many dialogs are open already: close one and try again");
    // More than the program has workers for its commands.
    let refused = 0;
    const asked = Array.from({ length: 24 }, () =>
      invokeCommand(page, "util_pick_directory", { current: home.home }).then(
        (value) => ({ value }),
        (error) => {
          refused++;
          return { error: error.message };
        },
      ),
    );
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 8);
    assert.equal(typeof (await invokeCommand(page, "util_is_bad_hostname")), "boolean");
    // Each call signs in on a connection of its own: a late one would take
    // the place of the first chooser closed.
    await waitUntil(() => refused === 16, "the sixteen past the most that may be open were refused");
    for (let open = 8; open > 0; open--) {
      // The chooser on top is the one a user reaches.
      await page.getByRole("dialog", { name: "Choose a Folder" }).getByRole("button", { name: "Cancel" }).click();
      await page.waitForFunction((left) => document.querySelectorAll('[role="dialog"]').length === left, open - 1);
    }
    const answers = await Promise.all(asked);
    assert.equal(answers.filter((a) => a.value?.type === "NoFolderSelected").length, 8);
    const errors = answers.filter((a) => a.error);
    assert.equal(errors.length, 16);
    for (const { error } of errors) assert.match(error, /too many dialogs are open already: close one and try again/);
  });

  it("a file chooser takes only a regular file of its file type, and says why it takes no other", async () => {
    const fifo = at("Assets", "pipe.unitypackage");
    execFileSync("mkfifo", [fifo]);
    const { page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    const answer = invokeCommand(page, "environment_pick_unity_package", { current: at("Assets", "tool.unitypackage") });
    const chooser = page.getByRole("dialog", { name: "Choose a File" });
    await chooser.getByRole("option", { name: "tool.unitypackage" }).waitFor();
    const field = chooser.getByRole("textbox", { name: "Path" });
    for (const [path, why] of [
      [fifo, "This is not a regular file (a device or a pipe, say); choose a regular file."],
      ["/dev/zero", "This is not a regular file (a device or a pipe, say); choose a regular file."],
      [at("Assets", "notes.txt"), "This file is not of the file type asked for."],
      ["/etc/passwd", "This file is not of the file type asked for."],
    ]) {
      await field.fill(path);
      await page.keyboard.press("Enter");
      await chooser.getByRole("status").getByText(why).waitFor();
    }
    await field.fill(at("Assets", "Extra.UNITYPACKAGE"));
    await page.keyboard.press("Enter");
    await chooser.waitFor({ state: "detached" });
    assert.deepEqual(await answer, { type: "Successful", new_path: at("Assets", "Extra.UNITYPACKAGE") });
  });

  it("Enter in the path field acts on what the user typed; a missing path clears the list; letters in the list find an entry", async () => {
    const { page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    const answer = invokeCommand(page, "util_pick_directory", { current: home.home });
    const chooser = page.getByRole("dialog", { name: "Choose a Folder" });
    const list = chooser.getByRole("listbox", { name: "Folders and files" });
    await chooser.getByRole("option", { name: "Work" }).waitFor();
    const field = chooser.getByRole("textbox", { name: "Path" });
    await field.focus();
    // The start folder is not the user's choice: a first Enter does not take it.
    await page.keyboard.press("Enter");
    await chooser.getByRole("status").getByText("Type a path and press Enter, or choose from the list.").waitFor();
    await field.fill(at("No", "Such"));
    await page.keyboard.press("Enter");
    await chooser.getByRole("status").getByText("There is no file or folder at this path.").waitFor();
    assert.equal(await chooser.getByRole("option").count(), 0);
    // Back at the start folder, the keyboard finds "Work" by its first letters and opens it.
    await field.fill(home.home);
    await page.keyboard.press("Enter");
    await chooser.getByRole("option", { name: "Work" }).waitFor();
    await list.focus();
    await page.keyboard.type("wo");
    await page.keyboard.press("Enter");
    await chooser.getByRole("option", { name: "Alpha" }).waitFor();
    await field.focus();
    await page.keyboard.press("Enter");
    await chooser.waitFor({ state: "detached" });
    assert.deepEqual(await answer, { type: "Successful", new_path: at("Work") });
  });
});
