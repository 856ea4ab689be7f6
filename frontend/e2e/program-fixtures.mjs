// What the browser tests of the real program set up on disk: a home whose
// only repository is the test's, project folders, and a stand-in Unity.
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { launchBrowser, makeHome, openProgram, PATIENCE_MS, startRealProgram, UPDATER_URL_OVERRIDE, writeDataFile } from "./harness.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

export const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

// Waits until `check()` (or the promise it returns) is true: for what the
// program does on disk after the page has moved on.
export async function waitUntil(check, what, timeoutMs = PATIENCE_MS) {
  for (const deadline = Date.now() + timeoutMs; !(await check()); await new Promise((resolve) => setTimeout(resolve, 50))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting until ${what}`);
  }
}

// The packages the tests' repository serves.
export const REPOSITORY_PACKAGES = {
  "com.ziruro.base": { "3.5.0": {}, "3.6.0": {} },
  "com.ziruro.worlds": {
    "3.5.0": { vpmDependencies: { "com.ziruro.base": "3.5.0" } },
    "3.6.0": { vpmDependencies: { "com.ziruro.base": "3.6.0" } },
    // Out of the base projects' "3.x": never chosen for them.
    "4.0.0": { vpmDependencies: { "com.ziruro.base": "3.6.0" } },
  },
  "com.e2e.tools": { "1.0.0": { displayName: "E2E Tools" }, "1.1.0": { displayName: "E2E Tools" } },
};

// A finished set-up whose only repository is the test's: the official and
// curated ones are switched off, so nothing leaves the machine.
export function seedHome(home, repository) {
  const projects = join(home.home, "Projects");
  writeDataFile(home, "brumo/settings.json", { ignoreOfficialRepository: true, ignoreCuratedRepository: true });
  writeDataFile(home, "brumo/gui-config.json", { setupProcessProgress: 31 });
  writeDataFile(home, "settings.json", {
    defaultProjectPath: projects,
    userRepos: [
      {
        localPath: join(home.dataFolder, "Repos", "e2e.repository.json"),
        url: repository.url,
        id: "e2e.repository",
        name: "E2E Repository",
        headers: {},
      },
    ],
  });
  return { projects };
}

// The environment of a program whose update check asks the test's server.
export const programEnv = (repository) => ({ [UPDATER_URL_OVERRIDE]: `${repository.origin}/release.json` });

// Writes a file, its folders created; JSON for non-strings.
export function write(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, typeof content === "string" ? content : JSON.stringify(content, null, 2));
}

// A VPM project on Unity 2022.3.22f1 with `installed` ({name: version}) in its
// manifest, locked and unpacked, the first of them also a direct dependency.
export function seedProject(folder, installed = {}) {
  write(
    join(folder, "ProjectSettings", "ProjectVersion.txt"),
    "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n",
  );
  write(join(folder, "Packages", "manifest.json"), { dependencies: {} });
  write(join(folder, "Assets", ".keep"), "");
  const names = Object.keys(installed);
  write(join(folder, "Packages", "vpm-manifest.json"), {
    dependencies: names.length > 0 ? { [names[0]]: { version: installed[names[0]] } } : {},
    locked: Object.fromEntries(
      names.map((n) => [n, { version: installed[n], dependencies: REPOSITORY_PACKAGES[n]?.[installed[n]]?.vpmDependencies ?? {} }]),
    ),
  });
  for (const name of names) write(join(folder, "Packages", name, "package.json"), { name, version: installed[name], displayName: name });
  return folder;
}

export const lockedVersions = (projectFolder) =>
  Object.fromEntries(
    Object.entries(readJson(join(projectFolder, "Packages", "vpm-manifest.json")).locked ?? {}).map(([n, e]) => [n, e.version]),
  );

// A stand-in editor: answers the version probe, and records the arguments of
// any other start in `<home>/unity-runs.txt`, one start a line. Editors of
// other versions than the default one live in folders of their own.
export function fakeUnity(home, version = "2022.3.22f1") {
  const path = version === "2022.3.22f1" ? join(home.home, "Editor", "Unity") : join(home.home, "Editor", version, "Unity");
  write(
    path,
    `#!/bin/sh\nif [ "$1" = "-version" ]; then echo "${version}"; exit 0; fi\necho "$*" >> '${join(home.home, "unity-runs.txt")}'\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

// A browser, the test's repository, a home seeded with it and the real program
// started on that home: what the browser tests of the program begin with.
// `stop()` ends whatever of them started.
export async function startSeededProgram(
  repositoryListing = { id: "e2e.repository", name: "E2E Repository", packages: REPOSITORY_PACKAGES },
) {
  const setup = {
    stop: async () => {
      await setup.program?.stop();
      await setup.browser?.close();
      await setup.repository?.stop();
      setup.home?.remove();
    },
  };
  setup.browser = await launchBrowser();
  setup.repository = await startRepositoryServer(repositoryListing);
  setup.home = makeHome();
  ({ projects: setup.projects } = seedHome(setup.home, setup.repository));
  setup.program = await startRealProgram(setup.home, { env: programEnv(setup.repository) });
  return setup;
}

// Opens the creation dialog on the project list and creates `name` from the
// built-in worlds template; answers the dialog and its Create button.
export async function createFromWorldsTemplate(page, program, name) {
  await page.goto(`${program.origin}/projects/`);
  await page.getByRole("button", { name: "Create New Project" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("combobox", { name: "Template" }).click();
  await page.getByRole("option", { name: "ZIRuro Worlds" }).click();
  await dialog.getByRole("textbox", { name: "Project Name" }).fill(name);
  const create = dialog.getByRole("button", { name: "Create" });
  await page.waitForFunction((button) => !button.disabled, await create.elementHandle());
  await create.click();
  return { dialog, create };
}

// A signed-in page on a project's page; `options` are the browser context's.
export async function openProjectPage(browser, program, projectPath, options = {}) {
  const opened = await openProgram(browser, program, options);
  await opened.page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(projectPath)}`);
  return opened;
}

// A row of a project page's package table.
export const packageRow = (page, id) => page.locator(`tr[data-package-id="${id}"]`);

// Picks the option `name` of a select on a page that may still be reading its
// project: a read that begins greys the page's controls and closes a list the
// user opened, so the list is opened again, once the page is done, until the
// option stands in it.
export async function chooseOption(page, select, name) {
  const option = page.getByRole("option", { name, exact: true });
  const list = page.getByRole("listbox");
  for (;;) {
    await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
    await select.click();
    await list.waitFor();
    const shown = await Promise.race([
      option.waitFor().then(
        () => true,
        () => false,
      ),
      list.waitFor({ state: "detached" }).then(
        () => false,
        () => false,
      ),
    ]);
    if (shown) return option.click();
  }
}
