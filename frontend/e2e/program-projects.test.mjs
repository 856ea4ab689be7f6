// The real program in Chromium: a home of its own, its packages from a
// repository served on 127.0.0.1 by the test, and what the pages do checked on
// disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, makeHome, openProgram, startRealProgram, toastDrawn } from "./harness.mjs";
import { createFromWorldsTemplate, lockedVersions, readJson, programEnv, REPOSITORY_PACKAGES, seedHome } from "./program-fixtures.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

let browser;
let repository;

before(async () => {
  browser = await launchBrowser();
  repository = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES });
});
after(async () => {
  await browser?.close();
  await repository?.stop();
});

describe("the real program", () => {
  let home;
  let program;
  let seeded;
  before(async () => {
    home = makeHome();
    seeded = seedHome(home, repository);
    program = await startRealProgram(home, { env: programEnv(repository) });
  });
  after(async () => {
    await program?.stop();
    home?.remove();
  });

  it("starts on the project list, empty in a new home, without errors", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).waitFor();
    await page.getByRole("columnheader", { name: "Name" }).waitFor();
    await page.getByRole("button", { name: "Refresh Projects", exact: true }).waitFor();
    assert.equal(await page.locator("tbody tr[data-project-path]").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("creates a project from the built-in worlds base with its packages from the repository", async () => {
    const { context, page } = await openProgram(browser, program);
    const { dialog, create } = await createFromWorldsTemplate(page, program, "E2E World");

    const projectPath = join(seeded.projects, "E2E World");
    // The address names the project by the name the program gave it, not by its path.
    await page.waitForURL(
      (url) => url.pathname.startsWith("/projects/manage") && /^[0-9a-f]{32}$/.test(url.searchParams.get("project") ?? ""),
    );
    assert.ok(!page.url().includes(encodeURIComponent("E2E World")) && !page.url().includes("E2E+World"), page.url());
    await page.locator("p.font-bold", { hasText: "E2E World" }).waitFor();
    await toastDrawn(page, "Project was created successfully.");

    // The base project asks for worlds 3.x: the newest 3.x and the base it needs are installed.
    const manifest = readJson(join(projectPath, "Packages", "vpm-manifest.json"));
    assert.deepEqual(Object.keys(manifest.dependencies), ["com.ziruro.worlds"]);
    assert.deepEqual(lockedVersions(projectPath), { "com.ziruro.worlds": "3.6.0", "com.ziruro.base": "3.6.0" });
    for (const name of ["com.ziruro.worlds", "com.ziruro.base"]) {
      assert.equal(readJson(join(projectPath, "Packages", name, "package.json")).version, "3.6.0", name);
    }
    assert.ok(existsSync(join(projectPath, "ProjectSettings", "ProjectVersion.txt")));
    assert.ok(!repository.requests.includes("/zips/com.ziruro.worlds-4.0.0.zip"));

    // The same name again: the program's name check refuses it before anything is created.
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).click();
    await dialog.getByRole("textbox", { name: "Project Name" }).fill("E2E World");
    await dialog.getByText("The directory already exists.").waitFor();
    assert.equal(await create.isDisabled(), true);
    await dialog.getByRole("textbox", { name: "Project Name" }).fill("E2E World 2");
    await dialog.getByText("Ready to create a project!").waitFor();
    assert.equal(await create.isDisabled(), false);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(existsSync(join(seeded.projects, "E2E World 2")), false);
    await context.close();
  });

  it("keeps the creation dialog's buttons in reach while a long name without a break is typed", async () => {
    const { context, page } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Create New Project" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("textbox", { name: "Project Name" }).fill("AvatarWorldWithoutASpace".repeat(8));
    await dialog.getByText("Ready to create a project!").waitFor();
    assert.equal(await dialog.evaluate((d) => d.scrollWidth - d.clientWidth), 0);
    const edges = await dialog.boundingBox();
    for (const name of ["Cancel", "Create", "Select"]) {
      const box = await dialog.getByRole("button", { name, exact: true }).boundingBox();
      assert.ok(
        box.x >= edges.x && box.x + box.width <= edges.x + edges.width,
        `${name} spans ${box.x}–${box.x + box.width}, the dialog ${edges.x}–${edges.x + edges.width}`,
      );
    }
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await context.close();
  });
});

describe("the real program offline", () => {
  let home;
  let program;
  let seeded;
  let gone;
  before(async () => {
    // The only repository is not reachable, and nothing of it is cached.
    gone = await startRepositoryServer({ id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES });
    await gone.stop();
    home = makeHome();
    seeded = seedHome(home, gone);
    // Its update check, the repository's download and the template's package all fail, as they must.
    program = await startRealProgram(home, {
      env: programEnv(gone),
      expectedErrors: [
        "failed to check for updates",
        "updater error",
        "failed to load the latest release",
        "fetching remote repo: Unable to download from servers",
        "Following dependencies are not found",
      ],
    });
  });
  after(async () => {
    await program?.stop();
    home?.remove();
  });

  it("lists a project whose packages could not be found, as the program registered it", async () => {
    const { context, page } = await openProgram(browser, program);
    const { dialog } = await createFromWorldsTemplate(page, program, "Offline World");

    // Its repository was never reached: the package is not found, and the dialog says where it may be.
    const missing = page.getByRole("dialog").filter({ hasText: "Some packages are not found" });
    await missing.waitFor();
    assert.deepEqual(
      (await missing.getByRole("listitem").allInnerTexts()).map((text) => text.replace(/\n+/g, "\n")),
      [`com.ziruro.worlds version 3.x\nNo repository you use offers it. These could not be reached and may: ${gone.url}`],
    );
    await missing.getByRole("button", { name: "Close", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(page.url(), `${program.origin}/projects/`);
    // The folder was made and registered before the packages were looked for:
    // the list shows it without a reload, and still after one.
    assert.ok(existsSync(join(seeded.projects, "Offline World", "ProjectSettings", "ProjectVersion.txt")));
    const row = page.getByRole("row", { name: /Offline World/ });
    await row.waitFor();
    await page.reload();
    await row.waitFor();
    assert.equal(await page.locator("tbody tr[data-project-path]").count(), 1);
    await context.close();
  });
});
