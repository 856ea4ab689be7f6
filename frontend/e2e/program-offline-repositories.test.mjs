// Repositories the program cannot reach, as offline: the project page says
// once, quietly and above the table, which ones it could not reach and that
// their last copies are used, names none the user has hidden, and shows no
// error toast for them, however often the packages are refreshed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { once } from "node:events";
import { join } from "node:path";
import { launchBrowser, makeHome, startRealProgram, toastDrawn, toastsDrawn, writeDataFile } from "./harness.mjs";
import { openProjectPage, packageRow, programEnv, REPOSITORY_PACKAGES, seedHome, seedProject } from "./program-fixtures.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

// An address nothing listens on: a port the system gave and took back.
async function unreachableOrigin() {
  const server = createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return `http://127.0.0.1:${port}`;
}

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
  const gone = await unreachableOrigin();
  // Two listings downloaded once before, one of them hidden, and one never downloaded.
  const listing = (id, name, packageName) => ({
    repo: {
      name,
      id,
      url: `${gone}/${id}.json`,
      packages: { [packageName]: { versions: { "1.0.0": { name: packageName, version: "1.0.0", displayName: `${name} Tool` } } } },
    },
  });
  const user = (id, name) => ({
    localPath: join(home.dataFolder, "Repos", `${id}.json`),
    url: `${gone}/${id}.json`,
    id,
    name,
    headers: {},
  });
  writeDataFile(home, "Repos/e2e.offline.json", listing("e2e.offline", "Offline Listing", "com.offline.tool"));
  writeDataFile(home, "Repos/e2e.hidden.json", listing("e2e.hidden", "Hidden Listing", "com.hidden.tool"));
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
      user("e2e.offline", "Offline Listing"),
      user("e2e.hidden", "Hidden Listing"),
      user("e2e.never", "Never Listing"),
    ],
  });
  writeDataFile(home, "brumo/gui-config.json", { setupProcessProgress: 31, guiHiddenRepositories: ["e2e.hidden"] });
  // Each refresh logs what it could not download, for the log page.
  program = await startRealProgram(home, {
    env: programEnv(repository),
    expectedErrors: [/^brumo_vpm::environment::repo_holder: fetching remote repo '/],
  });
});
after(async () => {
  await program?.stop();
  await browser?.close();
  await repository?.stop();
  home?.remove();
});

const LAST_COPY = "Could not be reached, showing the last download: Offline Listing";
const NO_COPY = "Could not be reached, nothing downloaded yet: Never Listing";

describe("repositories out of reach", () => {
  it("are named once, quietly, above the table, the hidden one not at all, and raise no error toast", async () => {
    const projectPath = seedProject(join(projects, "Offline Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
    const { context, page, problems } = await openProjectPage(browser, program, projectPath, { viewport: { width: 1280, height: 800 } });
    const note = page.getByRole("status").filter({ hasText: "Could not be reached" });
    await note.getByText(LAST_COPY, { exact: true }).waitFor();
    await note.getByText(NO_COPY, { exact: true }).waitFor();
    assert.doesNotMatch(await note.innerText(), /Hidden Listing|E2E Repository/);
    // The last copy's packages are listed, from where they came.
    await packageRow(page, "com.offline.tool").getByText("Offline Listing", { exact: true }).waitFor();

    // It covers nothing: it lies between the toolbar and the table.
    const table = page.getByRole("table");
    const [noteBox, tableBox] = [await note.boundingBox(), await table.boundingBox()];
    assert.ok(
      noteBox.y + noteBox.height <= tableBox.y,
      `the note ${JSON.stringify(noteBox)} ends above the table ${JSON.stringify(tableBox)}`,
    );

    // Refreshing again says it in the same one place.
    await page.getByRole("button", { name: "Refresh Packages", exact: true }).click();
    await page.getByRole("button", { name: "Refresh Packages", exact: true }).and(page.locator(":enabled")).waitFor();
    assert.equal(await note.count(), 1);

    // Hiding a repository takes it out of the note.
    await page.getByRole("button", { name: "Package Filters", exact: true }).click();
    await page.getByRole("menuitemcheckbox", { name: "Offline Listing" }).click();
    await page.keyboard.press("Escape");
    await note.getByText(LAST_COPY, { exact: true }).waitFor({ state: "detached" });
    await note.getByText(NO_COPY, { exact: true }).waitFor();

    // A change's toast comes after any the refreshes asked for: none of them was an error.
    await packageRow(page, "com.e2e.tools").getByRole("button", { name: "Add Package", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Apply", exact: true }).click();
    await toastDrawn(page, "E2E Tools version 1.1.0 was installed successfully.");
    assert.deepEqual(await toastsDrawn(page), ["E2E Tools version 1.1.0 was installed successfully."]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("many repositories out of reach", () => {
  let manyHome;
  let manyProgram;
  const names = Array.from({ length: 12 }, (_, i) => `Avatar Tools Listing ${String(i + 1).padStart(2, "0")}`);
  before(async () => {
    manyHome = makeHome();
    const seeded = seedHome(manyHome, repository);
    const gone = await unreachableOrigin();
    writeDataFile(manyHome, "settings.json", {
      defaultProjectPath: seeded.projects,
      userRepos: names.map((name, i) => ({
        localPath: join(manyHome.dataFolder, "Repos", `e2e.many.${i}.json`),
        url: `${gone}/many-${i}.json`,
        id: `e2e.many.${i}`,
        name,
        headers: {},
      })),
    });
    manyProgram = await startRealProgram(manyHome, {
      env: programEnv(repository),
      expectedErrors: [
        /^brumo_vpm::environment::repo_holder: fetching remote repo '/,
        // None of them answers.
        "fetching remote repo: Unable to download from servers",
      ],
    });
    manyHome.projects = seeded.projects;
  });
  after(async () => {
    await manyProgram?.stop();
    manyHome?.remove();
  });

  it("are all named within the page's width, each readable", async () => {
    const projectPath = seedProject(join(manyHome.projects, "Many Offline"));
    const { context, page, problems } = await openProjectPage(browser, manyProgram, projectPath, {
      viewport: { width: 1280, height: 800 },
    });
    const note = page.getByRole("status").filter({ hasText: "Could not be reached" });
    await note.waitFor();
    // Every name is there to be read, whole and inside the page's column.
    const seen = await note.evaluate((element, names) => {
      const edge = element.parentElement.getBoundingClientRect();
      const outside = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const name of names) {
          const at = node.textContent.indexOf(name);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + name.length);
          for (const box of range.getClientRects()) {
            if (box.left < edge.left - 0.5 || box.right > edge.right + 0.5) outside.push(`${name} ${box.left}–${box.right}`);
          }
        }
      }
      return { text: element.innerText, outside, wide: element.scrollWidth - element.clientWidth, width: edge.width };
    }, names);
    for (const name of names) assert.ok(seen.text.includes(name), `${name} is not named: ${seen.text}`);
    assert.deepEqual(seen.outside, [], `names past the column of ${seen.width} px`);
    assert.ok(seen.wide <= 0, `the note is ${seen.wide} px wider than it shows`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
