// Packages that take their time to download, from the test's repository at
// about a megabyte a second: the project page shows how far each got, bytes
// of bytes and the time left, and its Cancel leaves the project as it was.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { invokeCommand, openProgram, toastDrawn } from "./harness.mjs";
import {
  chooseOption,
  createFromWorldsTemplate,
  lockedVersions,
  openProjectPage,
  packageRow,
  readJson,
  REPOSITORY_PACKAGES,
  seedProject,
  startSeededProgram,
  waitUntil,
} from "./program-fixtures.mjs";

// 64 kB every 50 ms: a little over a megabyte a second, all but the last
// byte, which waits for the test.
const PACE = { bytesPerTick: 64_000, tickMs: 50 };
const BIG = 40_000_000;
const PAIR = 3_000_000;

const PACKAGES = {
  ...REPOSITORY_PACKAGES,
  // What a new project from the worlds template gets, the base slowly.
  "com.ziruro.base": { ...REPOSITORY_PACKAGES["com.ziruro.base"], "3.6.0": { $filler: BIG, $pace: PACE } },
  "com.e2e.big": {
    "1.0.0": { displayName: "E2E Big", $filler: BIG, $pace: PACE },
    "2.0.0": { displayName: "E2E Big" },
  },
  "com.e2e.left": { "1.0.0": { displayName: "E2E Left", $filler: PAIR, $pace: PACE } },
  "com.e2e.right": { "1.0.0": { displayName: "E2E Right", $filler: PAIR, $pace: PACE } },
  "com.e2e.shared": {
    "1.0.0": { displayName: "E2E Shared", $filler: PAIR, $pace: PACE },
    "2.0.0": { displayName: "E2E Shared" },
  },
};

let setup;
let browser;
let repository;
let home;
let program;
let projects;
before(async () => {
  setup = await startSeededProgram({ id: "e2e.repository", name: "E2E Repository", packages: PACKAGES });
  ({ browser, repository, home, program, projects } = setup);
});
after(() => setup?.stop());

const openProject = (projectPath) => openProjectPage(browser, program, projectPath);
const row = packageRow;
const megabytes = (bytes) => `${(bytes / 1_000_000).toFixed(1)} MB`;
// What a cancelled download may leave in the cache: nothing of its own.
const cacheOf = (name) => {
  const folder = join(home.dataFolder, "Repos", name);
  return existsSync(folder) ? readdirSync(folder) : [];
};

describe("a slow download", () => {
  it("shows its bytes of the whole and the time left while downgrading, and Cancel leaves the project as it was", async () => {
    const projectPath = seedProject(join(projects, "Downgrade Project"), { "com.e2e.big": "2.0.0" });
    const manifest = readFileSync(join(projectPath, "Packages", "vpm-manifest.json"), "utf8");
    const { context, page, problems } = await openProject(projectPath);
    await chooseOption(page, row(page, "com.e2e.big").getByRole("combobox", { name: "Installed", exact: true }), "1.0.0");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Downgrade E2E Big version 2.0.0 to 1.0.0").waitFor();
    await dialog.getByRole("button", { name: "Apply", exact: true }).click();

    // The page's controls are greyed, and the dialog says how far it got.
    await dialog.getByText("Downloading and installing the packages...").waitFor();
    const total = megabytes(repository.zipSize("com.e2e.big", "1.0.0"));
    await dialog
      .getByText(new RegExp(`^\\d+\\.\\d MB of ${total}$`))
      .first()
      .waitFor();
    await dialog.getByText(/^About \d+ (seconds?|minutes?) left$/).waitFor();
    const bar = dialog.getByRole("progressbar", { name: "Progress of all packages" });
    const value = Number(await bar.getAttribute("aria-valuenow"));
    assert.ok(value > 0 && value < 1, `the bar shows part of the work: ${value}`);

    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await toastDrawn(page, "Cancelled. The project was left as it was.");
    await dialog.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(projectPath, "Packages", "vpm-manifest.json"), "utf8"), manifest);
    assert.equal(readJson(join(projectPath, "Packages", "com.e2e.big", "package.json")).version, "2.0.0");
    assert.equal(existsSync(join(projectPath, "Temp")), false);
    // The stopped download's part file goes with it.
    await waitUntil(() => cacheOf("com.e2e.big").length === 0, "the stopped download left nothing in the cache");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a new project's packages as they download, and Cancel leaves no project, listed or on disk", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    const { dialog } = await createFromWorldsTemplate(page, program, "Slow World");
    const total = megabytes(repository.zipSize("com.ziruro.base", "3.6.0"));
    const list = dialog.getByRole("list", { name: "Packages" });
    await list
      .getByRole("listitem")
      .filter({ hasText: "com.ziruro.base" })
      .getByText(new RegExp(`^\\d+\\.\\d MB of ${total}$`))
      .waitFor();
    // The project takes its name only once it is whole.
    assert.equal(existsSync(join(projects, "Slow World")), false);
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await toastDrawn(page, "Cancelled. The project was not created.");
    await dialog.waitFor({ state: "detached" });
    // Nothing of it is left: not in the list, not on disk, not beside its name.
    const listed = await invokeCommand(page, "environment_projects");
    assert.deepEqual(
      listed.filter((p) => p.path.includes("Slow World")),
      [],
    );
    assert.deepEqual(
      readdirSync(projects).filter((name) => name.includes("Slow World")),
      [],
    );
    // The name is free again for the next try.
    await createFromWorldsTemplate(page, program, "Slow World");
    await list.getByRole("listitem").filter({ hasText: "com.ziruro.base" }).waitFor();
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await toastDrawn(page, "Cancelled. The project was not created.");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows each package's bytes when several download at once, and installs them when they are done", async () => {
    const projectPath = seedProject(join(projects, "Pair Project"), { "com.e2e.tools": "1.1.0" });
    const { context, page, problems } = await openProject(projectPath);
    for (const id of ["com.e2e.left", "com.e2e.right"]) await row(page, id).getByRole("checkbox").click();
    await page.getByRole("button", { name: "Install Selected (Latest)" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Apply", exact: true }).click();

    const list = dialog.getByRole("list", { name: "Packages" });
    const pair = megabytes(repository.zipSize("com.e2e.left", "1.0.0"));
    for (const name of ["E2E Left", "E2E Right"]) {
      await list
        .getByRole("listitem")
        .filter({ hasText: name })
        .getByText(new RegExp(`^\\d+\\.\\d MB of ${pair}$`))
        .waitFor();
    }
    await dialog.getByText(/^Packages installed: 0 \/ 2$/).waitFor();
    repository.release("com.e2e.left", "1.0.0");
    repository.release("com.e2e.right", "1.0.0");
    await toastDrawn(page, "Selected packages were installed successfully.");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(lockedVersions(projectPath), { "com.e2e.tools": "1.1.0", "com.e2e.left": "1.0.0", "com.e2e.right": "1.0.0" });
    assert.equal(readJson(join(projectPath, "Packages", "com.e2e.right", "package.json")).version, "1.0.0");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("a second page on the same project", () => {
  // The change is applied from `first`; `second` shows the same project.
  async function changeFromFirst(projectPath) {
    const first = await openProject(projectPath);
    const second = await openProject(projectPath);
    await row(second.page, "com.e2e.shared").getByRole("combobox", { name: "Installed", exact: true }).waitFor();
    await chooseOption(first.page, row(first.page, "com.e2e.shared").getByRole("combobox", { name: "Installed", exact: true }), "1.0.0");
    const dialog = first.page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Apply", exact: true }).click();
    return { first, second, dialog };
  }

  // What the second page shows while the work runs: the progress and a
  // Cancel, its own controls greyed.
  async function busyNote(page) {
    const note = page.getByRole("region", { name: "This project's packages are being changed in another window." });
    const total = megabytes(repository.zipSize("com.e2e.shared", "1.0.0"));
    await note
      .getByText(new RegExp(`^\\d+\\.\\d MB of ${total}$`))
      .first()
      .waitFor();
    await note.getByRole("progressbar", { name: "Progress of all packages" }).waitFor();
    const installed = row(page, "com.e2e.shared").getByRole("combobox", { name: "Installed", exact: true });
    assert.equal(await installed.isDisabled(), true, "the second page's controls are greyed while the work runs");
    return { note, installed };
  }

  it("shows the work's progress, and its Cancel stops it for both pages and leaves the project as it was", async () => {
    const projectPath = seedProject(join(projects, "Shared Cancel"), { "com.e2e.shared": "2.0.0" });
    const manifest = readFileSync(join(projectPath, "Packages", "vpm-manifest.json"), "utf8");
    const { first, second, dialog } = await changeFromFirst(projectPath);
    const { note, installed } = await busyNote(second.page);

    await note.getByRole("button", { name: "Cancel", exact: true }).click();
    // The page that started the work says how it ended, not as a failure.
    await toastDrawn(first.page, "Cancelled. The project was left as it was.");
    await dialog.waitFor({ state: "detached" });
    await note.waitFor({ state: "detached" });
    await waitUntil(async () => !(await installed.isDisabled()), "the second page's controls are enabled again");
    assert.equal(readFileSync(join(projectPath, "Packages", "vpm-manifest.json"), "utf8"), manifest);
    assert.equal(readJson(join(projectPath, "Packages", "com.e2e.shared", "package.json")).version, "2.0.0");

    // The next change is shown with a Cancel that works again; here the first page stops it.
    await chooseOption(first.page, row(first.page, "com.e2e.shared").getByRole("combobox", { name: "Installed", exact: true }), "1.0.0");
    await dialog.getByRole("button", { name: "Apply", exact: true }).click();
    const again = await busyNote(second.page);
    await waitUntil(() => again.note.getByRole("button", { name: "Cancel", exact: true }).isEnabled(), "the next change can be cancelled");
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await toastDrawn(first.page, "Cancelled. The project was left as it was.");
    await again.note.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(projectPath, "Packages", "vpm-manifest.json"), "utf8"), manifest);
    assert.deepEqual(first.problems, []);
    assert.deepEqual(second.problems, []);
    await first.context.close();
    await second.context.close();
  });

  it("shows the work's progress, and the project as it is once the work is done", async () => {
    const projectPath = seedProject(join(projects, "Shared Done"), { "com.e2e.shared": "2.0.0" });
    const { first, second, dialog } = await changeFromFirst(projectPath);
    const { note, installed } = await busyNote(second.page);

    repository.release("com.e2e.shared", "1.0.0");
    await dialog.waitFor({ state: "detached" });
    await note.waitFor({ state: "detached" });
    await waitUntil(async () => !(await installed.isDisabled()), "the second page's controls are enabled again");
    await installed.getByText("1.0.0", { exact: true }).waitFor();
    assert.deepEqual(lockedVersions(projectPath), { "com.e2e.shared": "1.0.0" });
    assert.deepEqual(first.problems, []);
    assert.deepEqual(second.problems, []);
    await first.context.close();
    await second.context.close();
  });
});
