// The repositories, user packages and settings pages in Chromium against the
// real program (its test-hooks build), with repositories served by a local
// server that checks the request header a repository needs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { once } from "node:events";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, makeHome, openProgram, PATIENCE_MS, startRealProgram, toastDrawn } from "./harness.mjs";
import { expectAccessible } from "./accessibility.mjs";

const TOKEN = "secret-token-1234";

function repository(id, name, url, packages) {
  return {
    name,
    id,
    url,
    author: "e2e",
    packages: Object.fromEntries(
      packages.map(([pkg, display]) => [pkg, { versions: { "1.0.0": { name: pkg, displayName: display, version: "1.0.0" } } }]),
    ),
  };
}

let browser;
let repoServer;
let base;
const requests = [];

before(async () => {
  browser = await launchBrowser();
  repoServer = createServer((req, res) => {
    requests.push({ url: req.url, token: req.headers["x-token"] ?? null });
    const send = (body) => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (req.url === "/private.json") {
      if (req.headers["x-token"] !== TOKEN) {
        res.writeHead(401);
        res.end("no token");
        return;
      }
      // The document names another address than the one the user typed.
      return send(repository("com.e2e.private", "Private Repo", `${base}/elsewhere.json`, [["com.e2e.secret", "Secret Package"]]));
    }
    if (req.url === "/first.json") return send(repository("com.e2e.first", "First Repo", `${base}/first.json`, [["com.e2e.one", "One"]]));
    if (req.url === "/second.json")
      return send(repository("com.e2e.second", "Second Repo", `${base}/second.json`, [["com.e2e.two", "Two"]]));
    res.writeHead(404);
    res.end();
  });
  repoServer.listen(0, "127.0.0.1");
  await once(repoServer, "listening");
  base = `http://127.0.0.1:${repoServer.address().port}`;
});

after(async () => {
  await browser?.close();
  repoServer?.close();
});

// A toast whose text is exactly `text` (a string, or a pattern it matches).
const toastText = (page, text) => toastDrawn(page, text, { exact: true });

const userRowNames = (page) => page.locator("tbody tr[data-list-id] td:nth-child(2)").allInnerTexts();

async function withProgram(home, args, run) {
  const program = await startRealProgram(home, { args });
  const { context, page, problems } = await openProgram(browser, program);
  try {
    await run(page, program, problems);
  } finally {
    await context.close();
    await program.stop();
  }
}

describe("the repositories page", () => {
  it("adds a repository with a header, refuses a duplicate, removes, reorders, exports and imports", async () => {
    const home = makeHome();
    // The program reads the dialogs' answers when it starts: the list to
    // import, then where the export goes.
    const list = join(home.root, "list.txt");
    const exported = join(home.root, "exported.txt");
    home.setDialogAnswers([list, exported]);
    try {
      await withProgram(home, [], async (page, program, problems) => {
        await page.goto(`${program.origin}/packages/repositories/`);
        await page.getByRole("checkbox", { name: "Official", exact: true }).waitFor();

        // Text that is no URL, and a download refused without the header: each
        // failure is told in a toast and ends with the dialog closed.
        for (const [url, failure] of [
          ["not a url", "The URL is invalid."],
          [`${base}/private.json`, /^Failed to download the repository: .+/],
        ]) {
          await page.getByRole("button", { name: "Add Repository" }).click();
          await page.getByRole("textbox", { name: "URL", exact: true }).fill(url);
          await page.getByRole("dialog").getByRole("button", { name: "Add Repository" }).click();
          await toastText(page, failure);
          await page.getByRole("dialog").waitFor({ state: "detached" });
        }
        assert.equal(requests.filter((r) => r.url === "/private.json").length, 1);

        await page.getByRole("button", { name: "Add Repository" }).click();
        await page.getByRole("textbox", { name: "URL", exact: true }).fill(`${base}/private.json`);
        await page.getByRole("button", { name: "Headers" }).click();
        await page.getByRole("textbox", { name: "Header Name", exact: true }).fill("X-Token");
        await page.getByRole("textbox", { name: "Header Value", exact: true }).fill(TOKEN);
        await page.getByRole("button", { name: "Add Repository" }).last().click();
        await page.getByText("Private Repo").waitFor();
        assert.equal(await page.getByTestId("typed-url").innerText(), `URL: ${base}/private.json`);
        assert.match(await page.getByTestId("claimed-url").innerText(), /elsewhere\.json/);
        await page.getByText(`X-Token: ${TOKEN}`).waitFor();
        await page.getByText("Secret Package").waitFor();
        await expectAccessible(page, "the confirmation of a repository to add", { within: page.getByRole("dialog") });
        // The confirming button has the focus: Enter adds the repository.
        const isFocused = (button) => button.evaluate((element) => element === document.activeElement);
        assert.ok(
          await isFocused(page.getByRole("dialog").getByRole("button", { name: "Add Repository" })),
          "the confirming button has the focus",
        );
        await page.keyboard.press("Enter");
        await toastText(page, "The repository was added successfully.");
        await page.locator("tbody tr[data-list-id]", { hasText: "Private Repo" }).waitFor();
        assert.ok(requests.some((r) => r.url === "/private.json" && r.token === TOKEN));

        // The same URL again.
        await page.getByRole("button", { name: "Add Repository" }).first().click();
        await page.getByRole("textbox", { name: "URL", exact: true }).fill(`${base}/private.json`);
        await page.getByRole("button", { name: "Add Repository" }).last().click();
        await page.getByText("This repository was already added.").waitFor();
        await page.getByText("The repository URL is same as repository named").waitFor();
        await expectAccessible(page, "the refusal of a repository added twice", { within: page.getByRole("dialog") });
        await page.getByRole("button", { name: "OK" }).click();

        // A list with two repositories and a line that is neither a URL nor a link.
        writeFileSync(list, `${base}/first.json\n  this is not a url  \n${base}/second.json\n`);
        await page.getByRole("group", { name: "Add Repository" }).getByRole("button", { name: "More Options", exact: true }).click();
        await page.getByRole("menuitem", { name: "Import Repository List" }).click();
        await page.getByTestId("unparsable-lines").waitFor();
        assert.equal(await page.getByTestId("unparsable-lines").innerText(), "this is not a url");
        // The preview and the confirmation both go on with "Add Repositories".
        await page.getByText("You're about to add the following repositories. Do you want to continue?").waitFor();
        await expectAccessible(page, "the preview of a repository list to import", { within: page.getByRole("dialog") });
        await page.getByRole("button", { name: "Add Repositories", exact: true }).click();
        await page.getByText("You're about to add the following repositories with packages.", { exact: false }).waitFor();
        await expectAccessible(page, "the confirmation of a repository list to import", { within: page.getByRole("dialog") });
        assert.ok(
          await isFocused(page.getByRole("button", { name: "Add Repositories", exact: true })),
          "the confirming button has the focus",
        );
        await page.keyboard.press("Enter");
        await toastText(page, "The repository was added successfully.");
        await page.locator("tbody tr[data-list-id]", { hasText: "Second Repo" }).waitFor();
        assert.deepEqual(await userRowNames(page), ["Private Repo", "First Repo", "Second Repo"]);

        // The import dialog is modal: until it has gone, the page behind takes
        // no pointer events and a drag would fall on nothing.
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await page.waitForFunction(() => getComputedStyle(document.body).pointerEvents !== "none");
        // Drag the last row to the top of the user rows.
        const handle = page
          .locator("tbody tr[data-list-id]", { hasText: "Second Repo" })
          .getByRole("button", { name: "Drag to Reorder", exact: true });
        const target = page.locator("tbody tr[data-list-id]", { hasText: "Private Repo" });
        // Each step waits for the page as a user would: the pointer goes down
        // only once the handle is still and nothing covers it, the moves wait
        // for the dragged row to fade (the drag has started), and the release
        // for the row it is dropped on to move aside. On a busy machine each
        // of these can lag behind the mouse; a press the page did not take up
        // is let go and tried again, and the third miss names what was under
        // the pointer.
        const dragged = page.locator("tbody tr[data-list-id]", { hasText: "Second Repo" });
        let from;
        for (let attempt = 1; ; attempt++) {
          await handle.hover();
          from = await handle.boundingBox();
          await page.mouse.down();
          await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 2);
          try {
            await assertEventually(async () => assert.equal(await dragged.evaluate((row) => row.style.opacity), "0"), 3000);
            break;
          } catch (error) {
            await page.mouse.up();
            if (attempt === 3) {
              const under = await page.evaluate(
                ([x, y]) => document.elementFromPoint(x, y)?.outerHTML.slice(0, 200),
                [from.x + from.width / 2, from.y + from.height / 2],
              );
              throw new Error(`the drag did not start; under the pointer: ${under}`, { cause: error });
            }
          }
        }
        const to = await target.boundingBox();
        for (let i = 1; i <= 10; i++) {
          await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + ((to.y - from.y) * i) / 10);
        }
        await assertEventually(async () => assert.match(await target.evaluate((row) => row.style.transform), /translate/));
        await page.mouse.up();
        await assertEventually(async () => assert.deepEqual(await userRowNames(page), ["Second Repo", "Private Repo", "First Repo"]));
        // The page shows the order at once; the reload waits until the program has kept it.
        await assertEventually(() => {
          const settings = JSON.parse(readFileSync(join(home.dataFolder, "settings.json"), "utf-8"));
          assert.deepEqual(
            settings.userRepos.map((repo) => repo.id),
            ["com.e2e.second", "com.e2e.private", "com.e2e.first"],
          );
        });
        await page.reload();
        await assertEventually(async () => assert.deepEqual(await userRowNames(page), ["Second Repo", "Private Repo", "First Repo"]));

        // The handle is a button, and the keyboard moves a row as well: Space
        // lifts it, the arrow key moves it one row down, Space puts it down.
        const privateHandle = page
          .locator("tbody tr[data-list-id]", { hasText: "Private Repo" })
          .getByRole("button", { name: "Drag to Reorder", exact: true });
        await privateHandle.focus();
        await page.keyboard.press("Space");
        await assertEventually(async () =>
          assert.equal(await page.locator("tbody tr[data-list-id]", { hasText: "Private Repo" }).evaluate((row) => row.style.opacity), "0"),
        );
        await page.keyboard.press("ArrowDown");
        await assertEventually(async () =>
          assert.match(
            await page.locator("tbody tr[data-list-id]", { hasText: "First Repo" }).evaluate((row) => row.style.transform),
            /translate/,
          ),
        );
        await page.keyboard.press("Space");
        await assertEventually(async () => assert.deepEqual(await userRowNames(page), ["Second Repo", "First Repo", "Private Repo"]));
        await assertEventually(() => {
          const settings = JSON.parse(readFileSync(join(home.dataFolder, "settings.json"), "utf-8"));
          assert.deepEqual(
            settings.userRepos.map((repo) => repo.id),
            ["com.e2e.second", "com.e2e.first", "com.e2e.private"],
          );
        });

        // A dialog the pointer cancels gives the focus back to its button,
        // without opening the button's tooltip over the row above: the only
        // tooltip is the one the pointer asks for next.
        const second = page.locator("tbody tr[data-list-id]", { hasText: "Second Repo" });
        const remove = second.getByRole("button", { name: "Remove Repository", exact: true });
        await remove.click();
        await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
        await page.waitForFunction((button) => document.activeElement === button, await remove.elementHandle());
        const other = page.locator("tbody tr[data-list-id]", { hasText: "Private Repo" });
        await other.getByRole("button", { name: "Remove Repository", exact: true }).hover();
        await page.getByRole("tooltip").filter({ hasText: "Remove Repository" }).first().waitFor();
        assert.deepEqual(await page.getByRole("tooltip").allInnerTexts(), ["Remove Repository"]);
        // That tooltip, drawn over the row above, neither stays under the
        // pointer on its way up nor takes the click meant for the button there.
        const first = page.locator("tbody tr[data-list-id]", { hasText: "First Repo" });
        const above = await first.getByRole("button", { name: "Remove Repository", exact: true }).boundingBox();
        await page.mouse.click(above.x + above.width / 2, above.y + above.height / 2);
        await page.getByRole("dialog").getByText("First Repo").waitFor();
        await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("dialog").waitFor({ state: "detached" });

        // Remove one.
        await page
          .locator("tbody tr[data-list-id]", { hasText: "First Repo" })
          .getByRole("button", { name: "Remove Repository", exact: true })
          .click();
        await page.getByRole("dialog").getByRole("button", { name: "Remove Repository" }).click();
        await assertEventually(async () => assert.deepEqual(await userRowNames(page), ["Second Repo", "Private Repo"]));

        // Export writes the list where the save dialog says.
        await page.getByRole("group", { name: "Add Repository" }).getByRole("button", { name: "More Options", exact: true }).click();
        await page.getByRole("menuitem", { name: "Export Repository List" }).click();
        await assertEventually(async () => {
          const text = readFileSync(exported, "utf-8");
          assert.match(text, /second\.json/);
          assert.match(text, /private\.json/);
          assert.doesNotMatch(text, /first\.json/);
        });
        assert.deepEqual(pageProblems(problems), []);
      });
    } finally {
      home.remove();
    }
  });

  it("opens the add dialog for a diz: link given when the program starts", async () => {
    const home = makeHome();
    try {
      const link = `diz://vpm/addRepo?url=${encodeURIComponent(`${base}/private.json`)}&headers[]=X-Token:${TOKEN}`;
      // The page goes to the repositories page by itself. A test that went
      // there too would reload the page, losing the dialog of a request the
      // first page had already taken, as a busy machine showed.
      await withProgram(home, [link], async (page) => {
        await page.waitForURL((url) => url.pathname.startsWith("/packages/repositories"));
        await page.getByText("Private Repo").waitFor();
        assert.equal(await page.getByTestId("typed-url").innerText(), `URL: ${base}/private.json`);
        await page.getByText(`X-Token: ${TOKEN}`).waitFor();
      });
    } finally {
      home.remove();
    }
  });
});

describe("the user packages page", () => {
  it("adds a package folder from the picker, refuses it twice, and removes it", async () => {
    const home = makeHome();
    try {
      const folder = join(home.root, "my-package");
      mkdirSync(folder);
      writeFileSync(
        join(folder, "package.json"),
        JSON.stringify({ name: "com.e2e.mine", displayName: "My Package", version: "1.2.3-beta.1" }),
      );
      // A folder without a package in it: the program takes no folder that is not there.
      mkdirSync(join(home.root, "nothing-here"));
      home.setDialogAnswers([folder, folder, join(home.root, "nothing-here")]);
      await withProgram(home, [], async (page, program, problems) => {
        await page.goto(`${program.origin}/packages/user-packages/`);
        const add = page.getByRole("button", { name: "Add Package" });
        await add.click();
        await toastDrawn(page, "The package was added successfully.");
        const row = page.locator(`tr[data-package-path="${folder}"]`);
        await row.waitFor();
        assert.match(await row.innerText(), /My Package[\s\S]*1\.2\.3-beta\.1/);
        await add.click();
        await toastDrawn(page, "The package was already added.");
        await add.click();
        await toastDrawn(page, "Invalid Package Selected.");

        await row.getByRole("button", { name: "Remove Package", exact: true }).click();
        await page.getByRole("dialog").getByText("Do you want to remove the package").waitFor();
        await expectAccessible(page, "a user package's removal", { within: page.getByRole("dialog") });
        await page.getByRole("dialog").getByRole("button", { name: "Remove Package" }).click();
        await row.waitFor({ state: "detached" });
        assert.deepEqual(pageProblems(problems), []);
      });
    } finally {
      home.remove();
    }
  });
});

describe("the settings page", () => {
  it("keeps its changes across a restart", async () => {
    const home = makeHome();
    try {
      await withProgram(home, [], async (page, program) => {
        await page.goto(`${program.origin}/settings/`);
        const prerelease = page.getByRole("checkbox", { name: "Show Prerelease Packages" });
        await prerelease.waitFor();
        assert.equal(await prerelease.getAttribute("data-state"), "unchecked");
        // Two quick changes: the last one is what stays.
        await prerelease.click();
        await prerelease.click();
        await prerelease.click();
        const exclude = page.getByRole("checkbox", { name: "Exclude VPM Packages from backup" });
        await exclude.click();
        await assertEventually(async () => assert.equal(await exclude.getAttribute("data-state"), "checked"));
        await page.getByRole("combobox").filter({ hasText: "Default (Low Compression zip)" }).click();
        await page.getByRole("option", { name: "High Compression zip (Slowest)" }).click();
        // The page shows each change at once; the restart waits until the program has kept them all.
        await assertEventually(async () => {
          const settings = JSON.parse(readFileSync(join(home.dataFolder, "settings.json"), "utf-8"));
          assert.equal(settings.showPrereleasePackages, true);
          const config = JSON.parse(readFileSync(join(home.dataFolder, "brumo", "gui-config.json"), "utf-8"));
          assert.equal(config.excludeVpmPackagesFromBackup, true);
          assert.equal(config.backupFormat, "zip-best");
        });
      });
      await withProgram(home, [], async (page, program) => {
        await page.goto(`${program.origin}/settings/`);
        const prerelease = page.getByRole("checkbox", { name: "Show Prerelease Packages" });
        await prerelease.waitFor();
        await assertEventually(async () => assert.equal(await prerelease.getAttribute("data-state"), "checked"));
        assert.equal(await page.getByRole("checkbox", { name: "Exclude VPM Packages from backup" }).getAttribute("data-state"), "checked");
        await page.getByRole("combobox").filter({ hasText: "High Compression zip (Slowest)" }).waitFor();
      });
    } finally {
      home.remove();
    }
  });
});

// What the page itself did wrong; the program's own failures to reach the
// update server (there is no network here) are logged as errors as well.
function pageProblems(problems) {
  return problems.filter((p) => !p.includes("failed to load the latest release") && !p.includes("Failed to load resource"));
}

async function assertEventually(check, timeoutMs = PATIENCE_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}
