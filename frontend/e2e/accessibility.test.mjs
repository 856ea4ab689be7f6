// Every page of the real program, and the dialogs a user opens from them, pass axe's rules of WCAG 2.x A and AA:
// names for every control, contrast, roles and their required parts, labels, landmarks' and lists' structure.
// Dialogs that need a flow of their own are checked in the browser tests of that flow.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { expectAccessible } from "./accessibility.mjs";
import { answerNextDialog, openProgram, ownProblems, toastDrawn } from "./harness.mjs";
import { seedProject, startSeededProgram } from "./program-fixtures.mjs";

let setup;
let projectPath;
before(async () => {
  setup = await startSeededProgram();
  projectPath = seedProject(join(setup.projects, "Checked Project"), { "com.ziruro.worlds": "3.5.0", "com.ziruro.base": "3.5.0" });
});
after(() => setup?.stop());

const more = (page, group) => page.getByRole("group", { name: group }).getByRole("button", { name: "More Options", exact: true });
const rowOf = (page, text) => page.locator("tbody tr", { hasText: text });

// path | what shows that the page is drawn
const PAGES = [
  ["/projects/", (page) => page.getByRole("button", { name: "Create New Project" })],
  ["/projects/manage/?projectPath=", (page) => page.locator('tr[data-package-id="com.e2e.tools"]')],
  ["/packages/repositories/", (page) => page.getByText("E2E Repository").first()],
  ["/packages/user-packages/", (page) => page.getByRole("button", { name: "Add Package" }).first()],
  ["/packages/templates/", (page) => page.getByRole("button", { name: "Create Template", exact: true })],
  ["/settings/", (page) => page.getByRole("combobox", { name: "Theme:" })],
  ["/settings/licenses/", (page) => page.getByRole("heading", { name: "Used by:" }).first()],
  ["/log/", (page) => page.getByRole("searchbox").or(page.getByRole("textbox")).first()],
  ["/setup/appearance/", (page) => page.getByRole("button", { name: "Next" })],
  ["/setup/unity-hub/", (page) => page.getByRole("button", { name: "Next" })],
  ["/setup/project-path/", (page) => page.getByRole("button", { name: "Next" })],
  ["/setup/backups/", (page) => page.getByRole("button", { name: "Next" })],
  ["/setup/system-setting/", (page) => page.getByRole("button", { name: "Next" })],
  ["/setup/finish/", (page) => page.getByRole("button", { name: "Start using QUELB" })],
];

// the page | how the dialog opens | what it is
const DIALOGS = [
  ["/projects/", (page) => page.getByRole("button", { name: "Create New Project" }).click(), "the project creation"],
  [
    "/projects/",
    async (page) => {
      await rowOf(page, "Checked Project").getByRole("button", { name: "More Options", exact: true }).click();
      await page.getByRole("menuitem", { name: "Copy Project" }).click();
    },
    "a project's copy",
  ],
  [
    "/projects/",
    async (page) => {
      await rowOf(page, "Checked Project").getByRole("button", { name: "More Options", exact: true }).click();
      await page.getByRole("menuitem", { name: "Remove Project" }).click();
    },
    "a project's removal",
  ],
  [
    "/projects/manage/?projectPath=",
    (page) => page.locator('tr[data-package-id="com.e2e.tools"]').getByRole("button", { name: "Add Package", exact: true }).click(),
    "the confirmation of a package change",
  ],
  [
    "/projects/manage/?projectPath=",
    async (page) => {
      await more(page, "Open Unity").click();
      await page.getByRole("menuitem", { name: "Change Launch Options" }).click();
    },
    "the launch options",
  ],
  ["/packages/repositories/", (page) => page.getByRole("button", { name: "Add Repository" }).click(), "the repository's address"],
  [
    "/packages/repositories/",
    (page) => rowOf(page, "E2E Repository").getByRole("button", { name: "Remove Repository", exact: true }).click(),
    "a repository's removal",
  ],
  ["/packages/templates/", (page) => page.getByRole("button", { name: "Create Template", exact: true }).click(), "the template editor"],
  ["/settings/", (page) => page.getByRole("button", { name: "Edit", exact: true }).click(), "the default launch arguments"],
];

const address = (path) => (path.endsWith("projectPath=") ? `${path}${encodeURIComponent(projectPath)}` : path);

describe("accessibility", () => {
  it("finds no fault on any page", async () => {
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    const faults = [];
    for (const [path, drawn] of PAGES) {
      await page.goto(`${setup.program.origin}${address(path)}`);
      await drawn(page).waitFor();
      await expectAccessible(page, `the page ${path}`).catch((error) => faults.push(error.message));
    }
    assert.equal(faults.join("\n"), "");
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("finds no fault in the dialogs the pages open", async () => {
    const { context, page, problems } = await openProgram(setup.browser, setup.program);
    // The project list lists the project once it is added.
    await page.goto(`${setup.program.origin}/projects/`);
    answerNextDialog(setup.home, projectPath);
    await more(page, "Create New Project").click();
    await page.getByRole("menuitem", { name: "Add Existing Project" }).click();
    await toastDrawn(page, "Project was addded successfully.");
    const faults = [];
    for (const [path, open, what] of DIALOGS) {
      await page.goto(`${setup.program.origin}${address(path)}`);
      await open(page);
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      await expectAccessible(page, `the dialog of ${what} (${path})`, { within: dialog }).catch((error) => faults.push(error.message));
      // The dialogs close only through their own buttons.
      await dialog
        .getByRole("button", { name: /^(Cancel|Close|OK)$/ })
        .first()
        .click();
      await dialog.waitFor({ state: "detached" });
    }
    assert.equal(faults.join("\n"), "");
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});
