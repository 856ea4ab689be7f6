// The settings, set-up and package pages in Chromium against the real program
// at 1024x700, with what users and repositories hand over: names, addresses
// and folders of 200 characters without a space, markup-like and
// right-to-left text, and hundreds of Unity editors and user packages.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invokeCommand, launchBrowser, makeHome, openProgram, ownProblems, startRealProgram, writeDataFile } from "./harness.mjs";
import { startRepositoryServer } from "./repository-server.mjs";

const WINDOW = { viewport: { width: 1024, height: 700 } };
const LONG = "AVeryLongNameWithoutAnySpaceInItThatGoesOnAndOn".repeat(4).slice(0, 200);
// How many editors and how many more user packages.
const EDITORS = 300;

let browser;
let home;
let program;
let repository;
let paths;
// Nothing listens there: no page downloads it.
const unreachable = `http://127.0.0.1:9/${LONG}/index.json?token=${"x".repeat(100)}`;

before(async () => {
  browser = await launchBrowser();
  repository = await startRepositoryServer({
    id: "com.e2e.long",
    name: `${LONG} <b>Repository</b>`,
    packages: { [`com.e2e.${LONG.toLowerCase()}`]: { "1.0.0": { displayName: `${LONG} Package` } } },
  });
  home = makeHome();
  const folder = (...parts) => join(home.home, ...parts);
  paths = {
    project: folder(LONG, "Projects"),
    backup: folder(`${LONG} Backups`, "פרויקט", "Backups"),
    package: folder("Packages", LONG),
    // Two folder names in right-to-left scripts one after the other.
    rightToLeft: folder("Packages", "מסמכים", "مشاريع 2"),
    many: Array.from({ length: EDITORS }, (_, i) => folder("Many", `com.e2e.many.${i}`)),
  };
  writeDataFile(home, "brumo/settings.json", { ignoreOfficialRepository: true, ignoreCuratedRepository: true });
  paths.argument = `-logFile ${folder(LONG, "Editor.log")}`;
  writeDataFile(home, "brumo/gui-config.json", { setupProcessProgress: 31, defaultUnityArguments: [paths.argument] });
  for (const [path, name] of [
    [paths.package, `com.e2e.${LONG.toLowerCase()}`],
    [paths.rightToLeft, "com.e2e.right-to-left"],
    ...paths.many.map((path, i) => [path, `com.e2e.many.${i}`]),
  ]) {
    mkdirSync(path, { recursive: true });
    writeFileSync(
      join(path, "package.json"),
      JSON.stringify({ name, displayName: path === paths.package ? LONG : undefined, version: "1.0.0" }),
    );
  }
  writeDataFile(home, "settings.json", {
    defaultProjectPath: paths.project,
    projectBackupPath: paths.backup,
    userRepos: [
      {
        localPath: join(home.dataFolder, "Repos", "long.json"),
        url: unreachable,
        id: "com.e2e.unreachable",
        name: LONG,
        headers: {},
      },
    ],
    userPackageFolders: [paths.package, paths.rightToLeft, ...paths.many],
  });
  // The editors Unity Hub lists, each an executable of its own.
  const editors = Array.from({ length: EDITORS }, (_, i) => {
    const exe = folder("Editors", `${i} ${LONG}`, "Editor", "Unity");
    mkdirSync(join(exe, ".."), { recursive: true });
    writeFileSync(exe, "");
    return { version: `2022.3.${i % 100}f${1 + Math.floor(i / 100)}`, location: [exe], architecture: "x86_64" };
  });
  mkdirSync(join(home.config, "UnityHub"), { recursive: true });
  writeFileSync(join(home.config, "UnityHub", "editors-v2.json"), JSON.stringify({ data: editors }));
  // What the import dialog reads: a long address and a line that is none.
  const list = join(home.root, "list.txt");
  writeFileSync(list, `https://example.invalid/${LONG}/index.json\n   <b>not an address</b> ${LONG}   \n`);
  home.setDialogAnswers([list]);
  program = await startRealProgram(home);
});

after(async () => {
  await program?.stop();
  await browser?.close();
  await repository?.stop();
  home?.remove();
});

async function open(path) {
  const opened = await openProgram(browser, program, WINDOW);
  await opened.page.waitForURL((u) => u.pathname.startsWith("/projects"));
  await opened.page.goto(`${program.origin}${path}`);
  return opened;
}

// The texts inside `box` that reach past its left or right edge, as
// "text (n px)", and whether it scrolls sideways.
function spilling(box) {
  return box.evaluate((element) => {
    const edges = element.getBoundingClientRect();
    const outside = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const text = range.getBoundingClientRect();
      const past = Math.max(text.right - edges.right, edges.left - text.left);
      if (text.width > 0 && past > 0.5) outside.push(`${node.textContent.trim().slice(0, 40)} (${Math.round(past)} px)`);
    }
    return { outside, sideways: element.scrollWidth - element.clientWidth };
  });
}

async function assertInside(inner, outer, what) {
  const [a, b] = await Promise.all([inner.boundingBox(), outer.boundingBox()]);
  assert.ok(a && b && a.x >= b.x - 0.5 && a.x + a.width <= b.x + b.width + 0.5, `${what}: ${JSON.stringify({ inner: a, outer: b })}`);
}

describe("long names, addresses and folders at 1024x700", () => {
  for (const { page: path, row, button } of [
    { page: "/packages/repositories/", row: "tbody tr[data-list-id]", button: "Remove Repository" },
    { page: "/packages/user-packages/", row: "tbody tr[data-package-path]", button: "Remove Package" },
  ]) {
    it(`wrap in the table of ${path}, its buttons in view`, async () => {
      const { context, page, problems } = await open(path);
      try {
        const viewport = page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
        await page
          .locator(row)
          .filter({ hasText: LONG.slice(0, 40) })
          .waitFor();
        assert.deepEqual(await spilling(viewport), { outside: [], sideways: 0 });
        for (const each of await page.locator(row).all()) {
          await assertInside(each.getByRole("button", { name: button, exact: true }), viewport, button);
        }
        assert.deepEqual(ownProblems(problems), []);
      } finally {
        await context.close();
      }
    });
  }

  // Each case opens a dialog from its page; its texts stay inside and its buttons in view.
  const dialogs = [
    {
      name: "the removal of a repository",
      page: "/packages/repositories/",
      open: (page) => page.locator("tbody tr[data-list-id]").getByRole("button", { name: "Remove Repository", exact: true }).click(),
      buttons: ["Cancel", "Remove Repository"],
    },
    {
      name: "the removal of a user package",
      page: "/packages/user-packages/",
      open: (page) =>
        page.locator("tbody tr[data-package-path]").first().getByRole("button", { name: "Remove Package", exact: true }).click(),
      buttons: ["Cancel", "Remove Package"],
    },
    {
      name: "the preview of an imported list",
      page: "/packages/repositories/",
      open: async (page) => {
        await page.getByRole("group", { name: "Add Repository" }).getByRole("button", { name: "More Options", exact: true }).click();
        await page.getByRole("menuitem", { name: "Import Repository List" }).click();
        await page.getByTestId("unparsable-lines").waitFor();
      },
      buttons: ["Cancel", "Add Repositories"],
    },
    {
      name: "the confirmation of a repository to add, with a header of a long value",
      page: "/packages/repositories/",
      open: async (page) => {
        await page.getByRole("button", { name: "Add Repository", exact: true }).first().click();
        await page.getByRole("textbox", { name: "URL", exact: true }).fill(repository.url);
        await page.getByRole("button", { name: "Headers" }).click();
        await page.getByRole("textbox", { name: "Header Name", exact: true }).fill("Authorization");
        await page.getByRole("textbox", { name: "Header Value", exact: true }).fill(`Bearer ${LONG}`);
        await page.getByRole("dialog").getByRole("button", { name: "Add Repository" }).click();
        await page.getByRole("dialog").getByText(`${LONG} Package`).waitFor();
      },
      buttons: ["Cancel", "Add Repository"],
    },
    {
      name: "the refusal of a repository added before",
      page: "/packages/repositories/",
      open: async (page) => {
        await page.getByRole("button", { name: "Add Repository", exact: true }).first().click();
        await page.getByRole("textbox", { name: "URL", exact: true }).fill(unreachable);
        await page.getByRole("dialog").getByRole("button", { name: "Add Repository" }).click();
        await page.getByRole("dialog").getByText("This repository was already added.").waitFor();
      },
      buttons: ["OK"],
    },
  ];
  for (const { name, page: path, open: openDialog, buttons } of dialogs) {
    it(`wrap in ${name}, its buttons in view`, async () => {
      const { context, page, problems } = await open(path);
      try {
        await page
          .locator("tbody tr", { hasText: LONG.slice(0, 40) })
          .first()
          .waitFor();
        await openDialog(page);
        const dialog = page.getByRole("dialog");
        await dialog.getByText(LONG.slice(0, 40)).first().waitFor();
        assert.deepEqual(await spilling(dialog), { outside: [], sideways: 0 });
        for (const button of buttons) await assertInside(dialog.getByRole("button", { name: button, exact: true }), dialog, button);
        await dialog.getByRole("button", { name: buttons[0], exact: true }).click();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(ownProblems(problems), []);
      } finally {
        await context.close();
      }
    });
  }

  it("keep folder names in right-to-left scripts in their order", async () => {
    const { context, page, problems } = await open("/packages/user-packages/");
    try {
      const cell = page.locator("tbody tr", { hasText: "com.e2e.right-to-left" }).locator("td.font-path");
      await cell.waitFor();
      // Where each name is on the screen.
      const [first, second] = await cell.evaluate(
        (td, names) => {
          const text = td.textContent;
          return names.map((name) => {
            const at = text.indexOf(name);
            const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
            let offset = 0;
            let node = walker.nextNode();
            for (; node && offset + node.length <= at; node = walker.nextNode()) offset += node.length;
            const range = document.createRange();
            range.setStart(node, at - offset);
            range.setEnd(node, at - offset + name.length);
            const { left, top } = range.getBoundingClientRect();
            return { left, top };
          });
        },
        ["מסמכים", "مشاريع 2"],
      );
      // On one line, the folder first and the folder in it after it.
      assert.ok(first.top === second.top && first.left < second.left, JSON.stringify({ first, second }));
      assert.deepEqual(ownProblems(problems), []);
    } finally {
      await context.close();
    }
  });

  it("show the whole of a folder or an argument too long for its field when the pointer rests on it", async () => {
    const { context, page, problems } = await open("/settings/");
    try {
      for (const [path, field, shown] of [
        ["/setup/project-path/", "Project Save Location", () => paths.project],
        ["/setup/backups/", "Backup Location", () => paths.backup],
        ["/settings/", "Default Project Path", () => paths.project],
        ["/settings/", "Backup Path", () => paths.backup],
        ["/settings/", "Default Unity Command-line Arguments", () => paths.argument],
      ]) {
        await page.goto(`${program.origin}${path}`);
        const box = page.getByRole("textbox", { name: field, exact: true });
        assert.equal(await box.inputValue(), shown());
        // Too long for the field, whose end is cut.
        assert.ok(await box.evaluate((input) => input.scrollWidth > input.clientWidth), field);
        await box.scrollIntoViewIfNeeded();
        const at = await box.boundingBox();
        await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
        const tooltip = page.getByRole("tooltip");
        await tooltip.waitFor();
        assert.equal((await tooltip.innerText()).replace(/\n/g, ""), shown(), field);
        await page.mouse.move(0, 0);
        await tooltip.waitFor({ state: "detached" });
      }
      assert.deepEqual(ownProblems(problems), []);
    } finally {
      await context.close();
    }
  });
});

describe("hundreds of entries", () => {
  it("of Unity editors scroll within a list of bounded height that draws the rows in view, the next card close below", async () => {
    const { context, page, problems } = await open("/log/");
    try {
      // The editors as the program knows them once Unity Hub is read.
      await invokeCommand(page, "environment_update_unity_paths_from_unity_hub");
      await page.goto(`${program.origin}/settings/`);
      const table = page.locator(".brumo-scrollable-card", { has: page.getByRole("columnheader", { name: "Unity Path" }) });
      // Newest first: the last editor written has the highest version, the first the lowest.
      await page
        .getByText(`/${EDITORS - 1} ${LONG.slice(0, 20)}`)
        .first()
        .waitFor();
      await assertDrawnInPart(table, "tbody tr td.font-path", page.getByText(`/0 ${LONG.slice(0, 20)}`).first());
      const [list, next] = await Promise.all([
        table.boundingBox(),
        page.getByRole("heading", { name: "Default Unity Command-line Arguments" }).boundingBox(),
      ]);
      assert.ok(list.height <= 0.6 * WINDOW.viewport.height + 1, `the list is ${list.height} px high`);
      assert.ok(next.y - list.y < WINDOW.viewport.height, `the next card starts ${next.y - list.y} px below the list`);
      assert.deepEqual(ownProblems(problems), []);
    } finally {
      await context.close();
    }
  });

  it("of user packages draw the rows in view", async () => {
    const { context, page, problems } = await open("/packages/user-packages/");
    try {
      const table = page.locator(".brumo-scrollable-card", { has: page.getByRole("columnheader", { name: "Path" }) });
      await page.locator("tbody tr[data-package-path]").first().waitFor();
      const last = page.locator(`tbody tr[data-package-path="${paths.many.at(-1)}"]`);
      await assertDrawnInPart(table, "tbody tr[data-package-path]", last);
      assert.deepEqual(ownProblems(problems), []);
    } finally {
      await context.close();
    }
  });
});

// A table of hundreds of rows draws fewer than half of them, and the last
// once its viewport is scrolled to the end.
async function assertDrawnInPart(table, rows, last) {
  const viewport = table.locator("> [data-radix-scroll-area-viewport]");
  const drawn = await viewport.locator(rows).count();
  assert.ok(drawn > 0 && drawn < EDITORS / 2, `${drawn} rows drawn`);
  await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight));
  await last.waitFor();
  await assertInside(last, viewport, "the last row");
}
