// The project page of the real program: its packages from the test's
// repository, changed through the confirmation dialog, checked on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, invokeCommand, openProgram, toastDrawn } from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";
import {
  fakeUnity,
  lockedVersions,
  openProjectPage,
  packageRow,
  readJson,
  seedProject,
  startSeededProgram,
  waitUntil,
} from "./program-fixtures.mjs";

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

const openProject = (projectPath) => openProjectPage(browser, program, projectPath);
const row = packageRow;
const toast = toastDrawn;

// Confirms the change dialog and waits until the page is usable again.
async function apply(page) {
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Apply", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("the project page", () => {
  it("lists the installed packages and the repository's, adds, upgrades and removes one, the manifest following", async () => {
    const projectPath = seedProject(join(projects, "Packages Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page, problems } = await openProject(projectPath);
    await row(page, "com.ziruro.worlds").waitFor();
    assert.match(await row(page, "com.e2e.tools").innerText(), /E2E Tools/);

    // Add: the newest version goes into the manifest and the folder.
    await row(page, "com.e2e.tools").getByRole("button", { name: "Add Package", exact: true }).click();
    await apply(page);
    await toast(page, "E2E Tools version 1.1.0 was installed successfully.");
    assert.deepEqual(readJson(join(projectPath, "Packages", "vpm-manifest.json")).dependencies["com.e2e.tools"], { version: "1.1.0" });
    assert.equal(readJson(join(projectPath, "Packages", "com.e2e.tools", "package.json")).version, "1.1.0");

    // Upgrade to the newest version from the latest column: the dependency it needs follows.
    await row(page, "com.ziruro.worlds").getByRole("button", { name: "4.0.0" }).click();
    await apply(page);
    await toast(page, "com.ziruro.worlds version 4.0.0 was installed successfully.");
    assert.deepEqual(lockedVersions(projectPath), { "com.ziruro.worlds": "4.0.0", "com.ziruro.base": "3.6.0", "com.e2e.tools": "1.1.0" });
    assert.equal(readJson(join(projectPath, "Packages", "com.ziruro.base", "package.json")).version, "3.6.0");

    // Remove: gone from the manifest and from disk.
    await row(page, "com.e2e.tools").getByRole("button", { name: "Remove Package", exact: true }).click();
    await apply(page);
    await toast(page, "E2E Tools was removed successfully.");
    assert.equal(lockedVersions(projectPath)["com.e2e.tools"], undefined);
    assert.equal(existsSync(join(projectPath, "Packages", "com.e2e.tools")), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("moves a hidden repository's packages that are not installed under Hidden Packages, and back when shown", async () => {
    const projectPath = seedProject(join(projects, "Filter Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page, problems } = await openProject(projectPath);
    await row(page, "com.e2e.tools").waitFor();
    const hiddenGroup = page.locator("tr", { hasText: "Hidden Packages" });
    // The page hides at once; the program saves the setting behind it.
    const hiddenRepositories = () => readJson(join(home.dataFolder, "brumo", "gui-config.json")).guiHiddenRepositories ?? [];
    const toggleRepository = async () => {
      await page.getByRole("button", { name: "Package Filters", exact: true }).click();
      await page.getByRole("menuitemcheckbox", { name: "E2E Repository" }).click();
      await page.keyboard.press("Escape");
    };

    // The menu's list of repositories scrolls up and down only: the bleed of
    // its separator into the menu's padding must not make it scroll sideways,
    // which a window with visible scroll bars shows as a bar over its last entry.
    await page.getByRole("button", { name: "Package Filters", exact: true }).click();
    const repositoryList = page.getByRole("menuitemcheckbox", { name: "E2E Repository" }).locator("..");
    assert.equal(await repositoryList.evaluate((e) => e.scrollWidth - e.clientWidth), 0);
    await page.keyboard.press("Escape");

    await toggleRepository();
    await row(page, "com.e2e.tools").waitFor({ state: "detached" });
    assert.match(await hiddenGroup.innerText(), /Hidden Packages \(1\)/);
    // Installed packages stay in view whatever their repository.
    await row(page, "com.ziruro.worlds").waitFor();
    await waitUntil(() => hiddenRepositories().includes("e2e.repository"), "the hidden repository is saved");
    await hiddenGroup.click();
    await row(page, "com.e2e.tools").waitFor();

    await toggleRepository();
    await hiddenGroup.waitFor({ state: "detached" });
    await row(page, "com.e2e.tools").waitFor();
    await waitUntil(() => hiddenRepositories().length === 0, "the shown repository is saved");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("resolves a project whose locked package folder is missing", async () => {
    const projectPath = seedProject(join(projects, "Resolve Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    rmSync(join(projectPath, "Packages", "com.ziruro.base"), { recursive: true });
    const { context, page } = await openProject(projectPath);
    await page.getByRole("button", { name: "Install Packages" }).click();
    await apply(page);
    await toast(page, "Resolved dependencies.");
    assert.equal(readJson(join(projectPath, "Packages", "com.ziruro.base", "package.json")).version, "3.5.0");
    await context.close();
  });

  it("opens Unity with the project, through the editor the program knows", async () => {
    const projectPath = seedProject(join(projects, "Unity Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page } = await openProject(projectPath);
    answerNextDialog(home, fakeUnity(home));
    assert.deepEqual(await invokeCommand(page, "environment_pick_unity"), "Successful");
    // Reloaded, the page asks for the editors anew; its address still names
    // the project, by the name the program gave it.
    await page.reload();
    await page.getByRole("button", { name: "Open Unity" }).click();
    await toast(page, "Opening Unity...");
    const runs = join(home.home, "unity-runs.txt");
    // The editor starts detached: its record is the sign that it ran.
    await waitUntil(() => existsSync(runs), "Unity was started");
    assert.match(readFileSync(runs, "utf8"), new RegExp(`-projectPath ${projectPath}`));
    await context.close();
  });

  it("warns line by line before changing the Unity version, in the words of the change, and changes nothing on cancel", async () => {
    const older = "2022.3.5f1";
    const newer = "2023.1.0f1";
    const backup = "Backup project before proceeding this.";
    const ask = "Do you want to continue?";
    const unsupported = (direction) =>
      `In addition, you will use ZIRuro unsupported Unity version, so you will not able to upload your contents to ZIRuro after ${direction}.`;
    const rows = [
      [
        { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" },
        older,
        [
          "You're downgrading Unity version. This is unsupported operation by Unity and may break your project.",
          backup,
          unsupported("downgrade"),
          ask,
        ],
      ],
      [
        { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" },
        newer,
        [
          "You're migrating Unity version. This will upgrade VURSDK, may change your scripts and Library might be rebuilt.",
          backup,
          unsupported("upgrade"),
          ask,
        ],
      ],
      [
        { "com.e2e.tools": "1.0.0" },
        older,
        ["You're downgrading Unity version. This is unsupported operation by Unity and may break your project.", backup, ask],
      ],
      [
        { "com.e2e.tools": "1.0.0" },
        newer,
        ["You're upgrading Unity major version. This may change your scripts and Library might be rebuilt.", backup, ask],
      ],
    ];
    const projectPath = (installed) =>
      join(projects, Object.keys(installed).length > 1 ? "ZIRuro Version Project" : "Plain Version Project");
    const { context, page } = await openProgram(browser, program);
    for (const version of [older, newer]) {
      answerNextDialog(home, fakeUnity(home, version));
      assert.deepEqual(await invokeCommand(page, "environment_pick_unity"), "Successful");
    }
    for (const [installed, target, lines] of rows) {
      const folder = seedProject(projectPath(installed), installed);
      const projectVersion = readFileSync(join(folder, "ProjectSettings", "ProjectVersion.txt"), "utf8");
      await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(folder)}`);
      await page.getByRole("combobox", { name: "Unity version:" }).click();
      await page.getByRole("option", { name: target, exact: true }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("heading", { name: "Change Unity Version", exact: true }).waitFor();
      const warning = dialog.getByText(lines[0]);
      // Each line of the warning stands on its own, broken by the page's own line breaks.
      assert.equal(await warning.innerText(), lines.join("\n"), `${target} for ${folder}`);
      assert.equal(await warning.locator("br").count(), lines.length - 1);
      await expectAccessible(page, `the warning of a change to ${target}`, { within: dialog });
      await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(readFileSync(join(folder, "ProjectSettings", "ProjectVersion.txt"), "utf8"), projectVersion);
    }
    await context.close();
  });
});
