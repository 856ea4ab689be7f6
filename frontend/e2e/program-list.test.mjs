// The project list of the real program: adding an existing project through
// the folder dialog, favourites and sorting kept across a reload, copying,
// backing up, migrating a legacy project, removing from the list and to the
// Trash (also from the project's own page), cancelled copies and backups, and
// opening Unity.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, openSync, readFileSync, readdirSync, rmSync, ftruncateSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, invokeCommand, openProgram, toastDrawn, toastsDrawn } from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";
import { fakeUnity, lockedVersions, readJson, seedProject, startSeededProgram, waitUntil, write } from "./program-fixtures.mjs";

let setup;
let browser;
let home;
let program;
let projects;
before(async () => {
  setup = await startSeededProgram();
  ({ browser, home, program, projects } = setup);
});
after(() => setup?.stop());

const rowOf = (page, path) => page.locator(`tr[data-project-path="${path}"]`);
const toast = toastDrawn;

async function openList() {
  const opened = await openProgram(browser, program);
  await opened.page.goto(`${program.origin}/projects/`);
  await opened.page.getByRole("button", { name: "Create New Project" }).waitFor();
  return opened;
}

async function addExisting(page, folder) {
  answerNextDialog(home, folder);
  await page.getByRole("group", { name: "Create New Project" }).getByRole("button", { name: "More Options", exact: true }).click();
  await page.getByRole("menuitem", { name: "Add Existing Project" }).click();
  await toast(page, "Project was addded successfully.");
  await rowOf(page, folder).waitFor();
}

async function rowMenu(page, path, item) {
  await rowOf(page, path).getByRole("button", { name: "More Options", exact: true }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

const sortedNames = (page) => page.locator("tbody tr[data-project-path] td:nth-child(2) p.font-medium").allInnerTexts();

describe("the project list", () => {
  it("adds existing projects, refuses one added twice, keeps favourites and sorting across a reload", async () => {
    const alpha = seedProject(join(projects, "Alpha"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const beta = seedProject(join(projects, "Beta"));
    const { context, page } = await openList();
    await addExisting(page, alpha);
    await addExisting(page, beta);

    answerNextDialog(home, alpha);
    await page.getByRole("group", { name: "Create New Project" }).getByRole("button", { name: "More Options", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add Existing Project" }).click();
    await toast(page, "The project was already added.");

    await page.getByRole("button", { name: "Name" }).click();
    await page.getByRole("button", { name: "Name" }).click();
    await rowOf(page, beta).hover();
    await rowOf(page, beta).locator("button[aria-pressed]").click();
    // The page shows both changes at once; the reload waits until the program has kept them.
    const guiConfig = join(home.dataFolder, "brumo", "gui-config.json");
    await waitUntil(
      async () =>
        existsSync(guiConfig) &&
        readJson(guiConfig).projectSorting === "nameReversed" &&
        (await invokeCommand(page, "environment_projects")).some((p) => p.path === beta && p.favorite),
      "the program keeps the sorting and the favourite",
    );
    await page.reload();
    await rowOf(page, alpha).waitFor();
    // The favourite leads; the rest follow by name, reversed.
    assert.deepEqual((await sortedNames(page)).slice(0, 2), ["Beta", "Alpha"]);
    assert.equal(await rowOf(page, beta).locator("button[aria-pressed]").getAttribute("aria-pressed"), "true");
    assert.equal(readJson(join(home.dataFolder, "brumo", "gui-config.json")).projectSorting, "nameReversed");
    await context.close();
  });

  it("copies a project with its packages, then removes one from the list and one to the Trash", async () => {
    const source = seedProject(join(projects, "Source"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page } = await openList();
    await addExisting(page, source);

    await rowMenu(page, source, "Copy Project");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Ready to create a project!").waitFor();
    await dialog.getByRole("button", { name: "Create" }).click();
    await toast(page, "Successfully copied project");
    const copy = join(projects, "Source-Copy");
    assert.deepEqual(lockedVersions(copy), lockedVersions(source));
    assert.equal(readJson(join(copy, "Packages", "com.ziruro.base", "package.json")).version, "3.5.0");
    await rowOf(page, copy).waitFor();

    // From the list only: the folder stays.
    await rowMenu(page, copy, "Remove Project");
    await page.getByRole("dialog").getByRole("button", { name: "Remove from the List" }).click();
    await toast(page, "Project was removed successfully.");
    await rowOf(page, copy).waitFor({ state: "detached" });
    assert.ok(existsSync(join(copy, "Packages", "vpm-manifest.json")));

    // With its folder: into the user's Trash, with its record of where it was.
    await rowMenu(page, source, "Remove Project");
    await page.getByRole("dialog").getByRole("button", { name: "Remove the Directory" }).click();
    await rowOf(page, source).waitFor({ state: "detached" });
    assert.equal(existsSync(source), false);
    const trash = join(home.data, "Trash");
    assert.ok(readdirSync(join(trash, "files")).includes("Source"));
    assert.match(readFileSync(join(trash, "info", "Source.trashinfo"), "utf8"), /^Path=.*\/Projects\/Source$/m);
    await context.close();
  });

  // Copies are named as the migration names its copies: the name with
  // "-Copy", then "-Copy-1" and on, the first that nothing holds.
  it("proposes the first name of a copy that nothing holds", async () => {
    const source = seedProject(join(projects, "Twice"));
    // A copy made before, and a file where the next name would be.
    seedProject(join(projects, "Twice-Copy"));
    write(join(projects, "Twice-Copy-1"), "");
    const { context, page } = await openList();
    await addExisting(page, source);

    await rowMenu(page, source, "Copy Project");
    const dialog = page.getByRole("dialog");
    const name = dialog.getByRole("textbox", { name: "Project Name" });
    await dialog.getByText("Ready to create a project!").waitFor();
    assert.equal(await name.inputValue(), "Twice-Copy-2");
    // The name the user types is checked as before.
    await name.fill("Twice-Copy");
    await dialog.getByText("The directory already exists.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Create" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  it("lists a legacy project as migrated once its backup and migration end, the list answering so at once", async () => {
    const legacy = seedProject(join(projects, "Legacy World"));
    write(join(legacy, "Assets", "VURSDK", "Plugins", "VURSDK3.dll"), "");
    // Every Unity project has one; the migration switches its input system.
    write(join(legacy, "ProjectSettings", "ProjectSettings.asset"), "PlayerSettings:\n  activeInputHandler: 0\n");
    const { context, page } = await openList();
    await addExisting(page, legacy);
    await rowOf(page, legacy).getByText("Legacy", { exact: true }).waitFor();
    // The migration takes the SDK from the packages the program has fetched.
    await invokeCommand(page, "environment_refetch_packages");

    await rowOf(page, legacy).getByRole("button", { name: "Migrate", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Backup and Migrate" }).waitFor();
    await expectAccessible(page, "the choice of how to migrate", { within: page.getByRole("dialog") });
    await page.getByRole("dialog").getByRole("button", { name: "Backup and Migrate" }).click();
    await toast(page, "Project was migrated successfully.");
    await page.waitForURL((url) => url.pathname.startsWith("/projects/manage"));
    // What the list is answered now, not after the program has read every project again.
    const listed = (await invokeCommand(page, "environment_projects")).find((p) => p.path === legacy);
    assert.equal(listed?.project_type, "Worlds");

    await page.goto(`${program.origin}/projects/`);
    await rowOf(page, legacy).getByRole("button", { name: "Manage", exact: true }).waitFor();
    assert.equal(await rowOf(page, legacy).getByText("Legacy", { exact: true }).count(), 0);
    // The backup made first, taken away again: the backup test counts the folder's archives.
    const backups = join(home.home, "QUELB", "Backups");
    const made = readdirSync(backups).filter((name) => name.startsWith("Legacy World-"));
    assert.equal(made.length, 1, JSON.stringify(made));
    rmSync(join(backups, made[0]));
    await context.close();
  });

  it("backs a project up without its generated folders, then cancels a second backup leaving nothing behind", async () => {
    const project = seedProject(join(projects, "Backed Up"), { "com.ziruro.base": "3.5.0" });
    write(join(project, "Assets", "Scene.unity"), "scene");
    write(join(project, "Library", "LastSceneManagerSetup.txt"), "kept");
    for (const generated of [
      "Library/ScriptAssemblies/Game.dll",
      "Library/Cache.db",
      "Temp/lock",
      "Logs/Editor.log",
      "obj/Debug/out",
      ".git/HEAD",
      "Assets/.git/HEAD",
    ]) {
      write(join(project, generated), "generated");
    }
    const { context, page } = await openList();
    await addExisting(page, project);
    const backups = join(home.home, "QUELB", "Backups");

    await rowOf(page, project).getByRole("button", { name: "Backup" }).click();
    await toast(page, "Backup was created successfully.");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const [archive, ...others] = readdirSync(backups);
    assert.deepEqual(others, []);
    assert.match(archive, /^Backed Up-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.zip$/);
    const entries = execFileSync("unzip", ["-Z1", join(backups, archive)], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
    for (const kept of [
      "Assets/Scene.unity",
      "Packages/vpm-manifest.json",
      "Packages/com.ziruro.base/package.json",
      "ProjectSettings/ProjectVersion.txt",
      "Library/LastSceneManagerSetup.txt",
    ]) {
      assert.ok(entries.includes(kept), `${kept} in ${entries}`);
    }
    assert.deepEqual(
      entries.filter((e) => /^(Library\/.+\/|Library\/Cache|Temp\/|Logs\/|obj\/)|(^|\/)\.git\//.test(e)),
      [],
    );

    // Archives are named to the second, and a name that is taken is refused.
    const second = Math.floor(Date.now() / 1000);
    await waitUntil(() => Math.floor(Date.now() / 1000) > second, "the next second");
    // A file of many gigabytes that takes no room (sparse), so that the
    // cancel lands while the archive is written.
    const big = openSync(join(project, "Assets", "Big.bin"), "w");
    ftruncateSync(big, 16 * 2 ** 30);
    closeSync(big);
    await rowOf(page, project).getByRole("button", { name: "Backup" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Creating a backup...").waitFor();
    // The count of entries has arrived: the backup is under way.
    await dialog.getByText(/^Processing \d+\/([2-9]|\d{2,}) entries$/).waitFor();
    await expectAccessible(page, "a backup's progress", { within: dialog });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await toast(page, "Backup was canceled.");
    await dialog.waitFor({ state: "detached" });
    // The unfinished archive goes once the writing has stopped.
    await waitUntil(() => readdirSync(backups).length === 1, "the unfinished archive is removed");
    assert.deepEqual(readdirSync(backups), [archive]);
    await context.close();
  });

  it("removes a copy that is cancelled while it runs, and does not report it copied", async () => {
    const source = seedProject(join(projects, "Copy Source"), { "com.ziruro.base": "3.5.0" });
    // Enough files that the copy is still running when the cancel arrives. On a
    // busy machine the cancel has trailed the call by more than the 0.15 s that
    // 2,000 files took to copy; 20,000 take well over a second.
    for (let i = 0; i < 20000; i++) write(join(source, "Assets", `Folder${i % 20}`, `File${i}.txt`), `${i}`);
    const { context, page } = await openList();
    await addExisting(page, source);
    // The copy dialog offers no cancel: the cancel the page would send goes
    // right behind the copy's call on the page's own connection. The relay
    // leaves out the copy's progress reports: on a busy machine thousands of
    // them are sent before the cancel arrives, and each crawls through the
    // relay ahead of the end the test waits for.
    await context.routeWebSocket(/\/ipc/, (socket) => {
      const server = socket.connectToServer();
      server.onMessage((message) => {
        const sent = JSON.parse(message);
        if (sent.type !== "event" || !sent.event.endsWith(":progress")) socket.send(message);
      });
      socket.onMessage((message) => {
        server.send(message);
        const call = JSON.parse(message);
        if (call.type === "invoke" && call.command === "environment_copy_project") {
          server.send(JSON.stringify({ type: "emit", event: `${call.args.channel}:cancel`, payload: {} }));
        }
      });
    });
    await page.reload();
    await rowOf(page, source).waitFor();

    await rowMenu(page, source, "Copy Project");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Ready to create a project!").waitFor();
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });
    const copy = join(projects, "Copy Source-Copy");
    await waitUntil(() => !existsSync(copy), "the cancelled copy is removed");
    assert.ok(!(await toastsDrawn(page)).some((text) => text.includes("Successfully copied project")));
    await page.getByRole("button", { name: "Refresh Projects", exact: true }).click();
    await rowOf(page, source).waitFor();
    assert.equal(await rowOf(page, copy).count(), 0);
    await context.close();
  });

  it("removes a project from its own page, from the list only and then to the Trash, going back to the list", async () => {
    const project = seedProject(join(projects, "Managed"));
    const { context, page } = await openList();
    const removeFromItsPage = async (button) => {
      await addExisting(page, project);
      await rowOf(page, project).getByRole("button", { name: "Manage" }).click();
      await page.waitForURL((url) => url.pathname.startsWith("/projects/manage"));
      await page.getByText("Manage Packages").waitFor();
      await page.getByRole("group", { name: "Open Unity" }).getByRole("button", { name: "More Options", exact: true }).click();
      await page.getByRole("menuitem", { name: "Remove Project" }).click();
      await page.getByRole("dialog").getByRole("button", { name: button }).click();
      await page.waitForURL((url) => !url.pathname.startsWith("/projects/manage"));
      await page.getByRole("button", { name: "Create New Project" }).waitFor();
      await rowOf(page, project).waitFor({ state: "detached" });
    };

    await removeFromItsPage("Remove from the List");
    await toast(page, "Project was removed successfully.");
    assert.ok(existsSync(join(project, "Packages", "vpm-manifest.json")));

    await removeFromItsPage("Remove the Directory");
    assert.equal(existsSync(project), false);
    const trash = join(home.data, "Trash");
    assert.ok(readdirSync(join(trash, "files")).includes("Managed"));
    assert.match(readFileSync(join(trash, "info", "Managed.trashinfo"), "utf8"), /^Path=.*\/Projects\/Managed$/m);
    await context.close();
  });

  it("lists the known Unity editors newest first, whatever order they were added in", async () => {
    const { context, page } = await openList();
    for (const version of ["2018.4.36f1", "2022.3.6f1", "2019.4.31f1"]) {
      answerNextDialog(home, fakeUnity(home, version));
      assert.equal(await invokeCommand(page, "environment_pick_unity"), "Successful", version);
    }
    await page.goto(`${program.origin}/settings/`);
    const table = page.getByRole("table").filter({ has: page.getByRole("columnheader", { name: "Unity Version" }) });
    await table.getByRole("row").nth(3).waitFor();
    const versions = (await table.getByRole("row").allInnerTexts()).slice(1).map((row) => row.split(/\s/)[0]);
    assert.deepEqual(versions, ["2022.3.6f1", "2019.4.31f1", "2018.4.36f1"]);
    await context.close();
  });

  it("opens Unity for a row's project with the editor the program knows", async () => {
    const project = seedProject(join(projects, "Unity Project"));
    const { context, page } = await openList();
    answerNextDialog(home, fakeUnity(home));
    assert.equal(await invokeCommand(page, "environment_pick_unity"), "Successful");
    await addExisting(page, project);
    await rowOf(page, project).getByRole("button", { name: "Open Unity" }).click();
    await toast(page, "Opening Unity...");
    // The editor starts detached: its record is the sign that it ran.
    const runs = join(home.home, "unity-runs.txt");
    await waitUntil(() => existsSync(runs), "Unity was started");
    assert.match(readFileSync(runs, "utf8"), new RegExp(`-projectPath ${project}`));
    await context.close();
  });
});
