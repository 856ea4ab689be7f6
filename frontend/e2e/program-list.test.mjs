// The project list of the real program: adding an existing project through
// the folder dialog, favourites and sorting kept across a reload, copying,
// removing from the list and to the Trash, and opening Unity from a row.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, invokeCommand, launchBrowser, makeHome, openProgram, startRealProgram } from "./harness.mjs";
import { fakeUnity, lockedVersions, readJson, programEnv, REPOSITORY_PACKAGES, seedHome, seedProject } from "./program-fixtures.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

let browser;
let repository;
let home;
let program;
let projects;
before(async () => {
  browser = await launchBrowser();
  repository = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES });
  home = makeHome();
  ({ projects } = seedHome(home, repository));
  program = await startRealProgram(home, { env: programEnv(repository) });
});
after(async () => {
  await program?.stop();
  await browser?.close();
  await repository?.stop();
  home?.remove();
});

const rowOf = (page, path) => page.locator(`tr[data-project-path="${path}"]`);
const toast = (page, text) => page.locator(".Toastify__toast", { hasText: text }).first().waitFor();

async function openList() {
  const opened = await openProgram(browser, program);
  await opened.page.goto(`${program.origin}/projects/`);
  await opened.page.getByRole("button", { name: "Create New Project" }).waitFor();
  return opened;
}

async function addExisting(page, folder) {
  answerNextDialog(home, folder);
  await page.getByRole("button", { name: "more create options" }).click();
  await page.getByRole("menuitem", { name: "Add Existing Project" }).click();
  await toast(page, "Project was addded successfully.");
  await rowOf(page, folder).waitFor();
}

async function rowMenu(page, path, item) {
  await rowOf(page, path).getByRole("button", { name: "project menu" }).click();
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
    await page.getByRole("button", { name: "more create options" }).click();
    await page.getByRole("menuitem", { name: "Add Existing Project" }).click();
    await toast(page, "The project was already added.");

    await page.getByRole("button", { name: "Name" }).click();
    await page.getByRole("button", { name: "Name" }).click();
    await rowOf(page, beta).hover();
    await rowOf(page, beta).locator("button[aria-pressed]").click();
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
    for (const deadline = Date.now() + 10_000; !existsSync(runs); await new Promise((r) => setTimeout(r, 50))) {
      if (Date.now() > deadline) throw new Error("Unity was not started");
    }
    assert.match(readFileSync(runs, "utf8"), new RegExp(`-projectPath ${project}`));
    await context.close();
  });
});
