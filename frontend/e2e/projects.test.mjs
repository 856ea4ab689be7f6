// The project list, the project page and the log page in Chromium, against
// the program's server with its stand-in commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openProgram, startProgram, toastDrawn, holdAnimations } from "./harness.mjs";
import { projectPageAnswers, projectPageUrl } from "./package-fixtures.mjs";

let browser;
let program;
before(async () => {
  browser = await launchBrowser();
  program = await startProgram();
});
after(async () => {
  await program?.stop();
  await browser?.close();
});

const ROW_NAMES = "tbody tr[data-project-path] td:nth-child(2) p.font-medium";
const rowNames = (page) => page.locator(ROW_NAMES).allInnerTexts();
// The rows' names once the page shows them in `names`' order: the program logs
// a stored choice before the page has drawn the list again. A page that never
// does is caught by the assertion on what it shows after the wait.
async function rowNamesOnceOrdered(page, names) {
  await page
    .waitForFunction(
      ({ selector, expected }) =>
        JSON.stringify([...document.querySelectorAll(selector)].map((e) => e.innerText)) === JSON.stringify(expected),
      { selector: ROW_NAMES, expected: names },
    )
    .catch(() => {});
  return rowNames(page);
}

describe("the project list", () => {
  it("lists, sorts, favours and switches to the grid, storing each choice", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
    assert.deepEqual(await rowNames(page), ["Fresh", "Old"]);

    // Unity 2017 cannot be managed; a current project can.
    const oldRow = page.locator('tr[data-project-path="/harness/Old"]');
    assert.equal(await oldRow.getByRole("button", { name: "Manage" }).isDisabled(), true);
    const freshRow = page.locator('tr[data-project-path="/harness/Fresh"]');
    assert.equal(await freshRow.getByRole("button", { name: "Manage" }).isDisabled(), false);

    await page.getByRole("button", { name: "Name" }).click();
    await program.waitForLine((l) => l === "environment_set_project_sorting name");
    assert.deepEqual(await rowNamesOnceOrdered(page, ["Fresh", "Old"]), ["Fresh", "Old"]);
    await page.getByRole("button", { name: "Name" }).click();
    await program.waitForLine((l) => l === "environment_set_project_sorting nameReversed");
    assert.deepEqual(await rowNamesOnceOrdered(page, ["Old", "Fresh"]), ["Old", "Fresh"]);

    await oldRow.hover();
    await oldRow.locator("button[aria-pressed]").click();
    await program.waitForLine((l) => l === "environment_set_favorite_project /harness/Old true");

    await page.getByRole("button", { name: "List View" }).click();
    await program.waitForLine((l) => l === "environment_set_project_view_mode Grid");
    await page.getByRole("button", { name: "Grid View" }).waitFor();
    assert.equal(await page.locator('div[data-project-path="/harness/Fresh"]').count(), 1);
    await page.getByRole("button", { name: "Grid View" }).click();
    await program.waitForLine((l) => l === "environment_set_project_view_mode List");

    assert.deepEqual(problems, []);
    await context.close();
  });

  it("says that a refresh failed though it has a list, and shows the list again once a refresh finds it", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    // The program's answers to the list, refused while `failing` holds.
    let failing = false;
    await context.routeWebSocket(/\/ipc$/, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((message) => {
        const call = JSON.parse(message);
        if (failing && call.type === "invoke" && call.command === "environment_projects") {
          socket.send(JSON.stringify({ type: "err", id: call.id, error: { type: "Unrecoverable", message: "the database is locked" } }));
        } else server.send(message);
      });
    });
    await page.goto(`${program.origin}/projects/`);
    const fresh = page.locator('tr[data-project-path="/harness/Fresh"]');
    await fresh.waitFor();
    const refresh = page.getByRole("button", { name: "Refresh Projects" });
    failing = true;
    await refresh.click();
    // After the query's own retries.
    await page.getByText("Error loading projects: the database is locked").waitFor();
    assert.equal(await fresh.count(), 0);
    failing = false;
    await refresh.click();
    await fresh.waitFor();
    assert.equal(await page.getByText("Error loading projects:").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens a project's page, which waits for the details it cannot get yet", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    await page.locator('tr[data-project-path="/harness/Fresh"]').getByRole("button", { name: "Manage" }).click();
    await page.waitForURL(
      (url) => url.pathname.startsWith("/projects/manage") && /^[0-9a-f]{32}$/.test(url.searchParams.get("project") ?? ""),
    );
    await page.getByText("Manage Packages").waitFor();
    await page.getByText("Located at:").waitFor();
    assert.equal(await page.locator("p.font-bold", { hasText: "Fresh" }).count(), 1);
    await page.getByRole("columnheader", { name: "Installed" }).waitFor();
    await page.getByRole("group", { name: "Open Unity" }).getByRole("button", { name: "More Options", exact: true }).click();
    await page.getByRole("menuitem", { name: "Copy Project" }).waitFor();
    await page.keyboard.press("Escape");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens a row's menu, the grid's sort select and a tooltip from the keyboard, the first time as every time", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    const fresh = page.locator('tr[data-project-path="/harness/Fresh"]');
    await fresh.waitFor();
    const focused = (check) => page.waitForFunction(check);

    // A tooltip shows for the keyboard's focus, which stays on its button.
    await page.getByRole("button", { name: "Refresh Projects" }).focus();
    await page.getByRole("tooltip").filter({ hasText: "Refresh Projects" }).waitFor();
    await focused(() => document.activeElement?.getAttribute("aria-label") === "Refresh Projects");

    // Enter opens the menu with its first item focused; Escape hands the focus back.
    for (let time = 0; time < 2; time++) {
      await fresh.getByRole("button", { name: "More Options", exact: true }).focus();
      await page.keyboard.press("Enter");
      await focused(
        () =>
          document.activeElement?.getAttribute("role") === "menuitem" && document.activeElement.textContent === "Open Project Directory",
      );
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      await focused(() => document.activeElement?.getAttribute("aria-label") === "More Options");
    }

    await page.getByRole("button", { name: "List View" }).click();
    const sort = page.getByRole("combobox", { name: "Sort by:" });
    await sort.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("option", { name: "Last Modified" }).waitFor();
    const from = program.lines.length;
    // The select moves its focus a moment after each key.
    await page.keyboard.press("Home");
    await focused(() => document.activeElement?.getAttribute("role") === "option" && document.activeElement.textContent === "Name");
    await page.keyboard.press("ArrowDown");
    await focused(() => document.activeElement?.getAttribute("role") === "option" && document.activeElement.textContent === "Type");
    await page.keyboard.press("Enter");
    await program.waitForLine((l, i) => i >= from && l.startsWith("environment_set_project_sorting type"));
    await sort.filter({ hasText: "Type" }).waitFor();
    await focused(() => document.activeElement?.getAttribute("role") === "combobox");
    await page.getByRole("button", { name: "Grid View" }).click();
    await page.getByRole("button", { name: "List View" }).waitFor();

    assert.deepEqual(problems, []);
    await context.close();
  });
});

// 3,000 projects, newest first as the list and the grid sort them.
const COUNT = 3000;
const nameOf = (i) => `Project ${String(i).padStart(4, "0")}`;
const pathOf = (i) => `/home/someone/Unity Projects/${nameOf(i)}`;
const manyProjects = (name) =>
  Array.from({ length: COUNT }, (_, i) => ({
    name: name(i),
    path: pathOf(i),
    project_type: ["Avatars", "Worlds", "LegacyWorlds"][i % 3],
    unity: "2022.3.22f1",
    unity_revision: null,
    last_modified: 1710000000000 - i * 60000,
    created_at: 1500000000000,
    favorite: false,
    is_exists: true,
    is_valid: true,
  }));

// The menu and the backup of a project's row or card reached by scrolling act
// on that project, and the menu's dialog hands the focus back to the menu.
async function actOnScrolledTo(page, entry, name, path, sent) {
  const menu = entry.getByRole("button", { name: "More Options", exact: true });
  await menu.click();
  await page.getByRole("menuitem", { name: "Remove Project" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText(`You're about to remove the project ${name}. Are you sure?`).waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction((p) => document.activeElement?.closest("[data-project-path]")?.getAttribute("data-project-path") === p, path);
  assert.equal(await menu.evaluate((button) => document.activeElement === button), true);
  await entry.getByRole("button", { name: "Backup" }).click();
  await toastDrawn(page, "Backup was created successfully.");
  assert.deepEqual(
    sent.filter((m) => m.command === "project_create_backup").map((m) => m.args.projectPath),
    [path],
  );
}

describe("a list of 3,000 projects", () => {
  const projects = manyProjects(nameOf);
  // Far more than a window shows, far fewer than the list holds.
  const BOUND = 60;
  let folder;
  let many;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "quelb-e2e-projects-"));
    writeFileSync(join(folder, "projects.json"), JSON.stringify(projects));
    many = await startProgram(["--answer", `environment_projects=${join(folder, "projects.json")}`, "--backup-progress", "2:10"]);
  });
  after(async () => {
    await many?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const viewportOf = (page) => page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
  const rowOf = (page, i) => page.locator(`tr[data-project-path="${pathOf(i)}"]`);
  const drawnRows = (page) => page.locator("tbody tr[data-project-path]").count();
  // The row of project `i` lies within the table's viewport, below its header.
  async function assertInView(page, i) {
    const [row, viewport, head] = await Promise.all([
      rowOf(page, i).boundingBox(),
      viewportOf(page).boundingBox(),
      page.locator("thead").boundingBox(),
    ]);
    assert.ok(
      row.y >= head.y + head.height - 0.5 && row.y + row.height <= viewport.y + viewport.height + 0.5,
      JSON.stringify({ i, row, viewport, head }),
    );
  }

  it("draws the rows in view wherever the list is scrolled or searched, each row's actions working", async () => {
    const { context, page, problems } = await openProgram(browser, many);
    const sent = [];
    page.on("websocket", (socket) =>
      socket.on("framesent", ({ payload }) => typeof payload === "string" && sent.push(JSON.parse(payload))),
    );
    await page.goto(`${many.origin}/projects/`);
    await rowOf(page, 0).waitFor();
    assert.deepEqual((await rowNames(page)).slice(0, 5), [0, 1, 2, 3, 4].map(nameOf));
    await assertInView(page, 0);
    assert.ok((await drawnRows(page)) <= BOUND, `${await drawnRows(page)} rows drawn`);
    const viewport = viewportOf(page);

    // Halfway down, every second project is shaded still, as from the top.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight / 2));
    await page.waitForFunction(() => !document.querySelector('tr[data-project-path$="/Project 0000"]'));
    const shading = await page.evaluate(() =>
      [...document.querySelectorAll("tbody tr[data-project-path]")].map((row) => [
        Number(row.getAttribute("data-project-path").slice(-4)),
        getComputedStyle(row).backgroundColor !== "rgba(0, 0, 0, 0)",
      ]),
    );
    assert.ok(shading.length > 0 && shading.length <= BOUND && shading[0][0] > 1000, JSON.stringify(shading));
    for (const [i, shaded] of shading) assert.equal(shaded, i % 2 === 1, `project ${i} shaded: ${shaded}`);

    // At the end, the last project in view.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight));
    await rowOf(page, COUNT - 1).waitFor();
    await page.waitForFunction(
      ({ path }) => {
        const v = document.querySelector(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
        const row = document.querySelector(`tr[data-project-path="${path}"]`);
        return row && Math.abs(row.getBoundingClientRect().bottom - v.getBoundingClientRect().bottom) < 30;
      },
      { path: pathOf(COUNT - 1) },
    );
    await assertInView(page, COUNT - 1);
    assert.ok((await drawnRows(page)) <= BOUND, `${await drawnRows(page)} rows drawn`);

    // A row reached by scrolling: its menu acts on its project and hands the focus back.
    await actOnScrolledTo(page, rowOf(page, COUNT - 2), nameOf(COUNT - 2), pathOf(COUNT - 2), sent);

    // A search finds a project far down; cleared, the list shows its first rows again.
    const search = page.getByRole("searchbox");
    await search.fill("Project 2345");
    await rowOf(page, 2345).waitFor();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr[data-project-path]").length === 1);
    await assertInView(page, 2345);
    await search.fill("");
    await rowOf(page, 0).waitFor();
    await assertInView(page, 0);
    assert.deepEqual((await rowNames(page)).slice(0, 5), [0, 1, 2, 3, 4].map(nameOf));
    assert.ok((await drawnRows(page)) <= BOUND, `${await drawnRows(page)} rows drawn`);

    // A row halfway down opens its project's page.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight / 2));
    await page.waitForFunction(() => !document.querySelector('tr[data-project-path$="/Project 0000"]'));
    // The first row wholly below the header.
    const middle = await page.evaluate(() => {
      const below = document.querySelector("thead").getBoundingClientRect().bottom;
      const row = [...document.querySelectorAll("tbody tr[data-project-path]")].find((r) => r.getBoundingClientRect().top >= below);
      return Number(row.getAttribute("data-project-path").slice(-4));
    });
    assert.ok(middle > 1000, `${middle}`);
    await assertInView(page, middle);
    await rowOf(page, middle).getByRole("button", { name: "Manage" }).click();
    await page.waitForURL((url) => url.pathname.startsWith("/projects/manage"));
    await page.locator("p.font-bold", { hasText: new RegExp(`^${nameOf(middle)}$`) }).waitFor();

    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("a grid of 3,000 projects", () => {
  // Cards differ in height where their texts wrap: a name too long for its
  // card, a legacy project's mark.
  const projects = manyProjects((i) =>
    i % 7 === 3 ? `${nameOf(i)} ${"with a name far longer than its card is wide ".repeat(3)}` : nameOf(i),
  );
  // Far more than a window shows, far fewer than the list holds.
  const BOUND = 60;
  let folder;
  let many;
  let compactFile;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "quelb-e2e-grid-"));
    writeFileSync(join(folder, "projects.json"), JSON.stringify(projects));
    writeFileSync(join(folder, "view-mode.json"), JSON.stringify("Grid"));
    compactFile = join(folder, "compact.json");
    writeFileSync(compactFile, "false");
    many = await startProgram([
      "--answer",
      `environment_projects=${join(folder, "projects.json")}`,
      "--answer",
      `environment_project_view_mode=${join(folder, "view-mode.json")}`,
      "--answer",
      `environment_gui_compact=${compactFile}`,
      "--backup-progress",
      "2:10",
    ]);
  });
  after(async () => {
    await many?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const cardOf = (page, i) => page.locator(`div[data-project-path="${pathOf(i)}"]`);
  const CARDS = "div[data-project-path]";
  const drawnCards = (page) => page.locator(CARDS).count();
  const gridViewport = (page) => page.locator(`div:has(> .grid > ${CARDS})`);
  // The drawn cards as [project, left, top], in the order of the page.
  const drawnPlaces = (page) =>
    page.evaluate(
      (selector) =>
        [...document.querySelectorAll(selector)].map((card) => {
          const box = card.getBoundingClientRect();
          return [Number(card.getAttribute("data-project-path").slice(-4)), Math.round(box.left), Math.round(box.top)];
        }),
      CARDS,
    );
  // The card of project `i` lies wholly within the grid's viewport.
  async function assertInView(page, i) {
    const [card, viewport] = await Promise.all([cardOf(page, i).boundingBox(), gridViewport(page).boundingBox()]);
    assert.ok(
      card.y >= viewport.y - 0.5 && card.y + card.height <= viewport.y + viewport.height + 0.5,
      JSON.stringify({ i, card, viewport }),
    );
  }
  // The drawn cards are consecutive projects laid out row by row in `columns` columns.
  async function assertRows(page, columns) {
    const places = await drawnPlaces(page);
    assert.ok(places.length > 0 && places.length <= BOUND, `${places.length} cards drawn`);
    const lefts = [...new Set(places.map(([, left]) => left))];
    assert.equal(lefts.length, Math.min(columns, places.length), JSON.stringify(places));
    places.forEach(([project, left, top], k) => {
      assert.equal(project, places[0][0] + k, JSON.stringify(places));
      // Row by row: a row's first card starts a new line, the others stand beside it.
      const first = places[k - (k % columns)];
      assert.equal(top, first[2], JSON.stringify(places));
      assert.equal(left, lefts.sort((a, b) => a - b)[k % columns], JSON.stringify(places));
    });
    assert.equal(places[0][0] % columns, 0, "the first card drawn begins a row");
  }

  it("draws the cards in view wherever the grid is scrolled or searched, each card's actions working", async () => {
    const { context, page, problems } = await openProgram(browser, many);
    const sent = [];
    page.on("websocket", (socket) =>
      socket.on("framesent", ({ payload }) => typeof payload === "string" && sent.push(JSON.parse(payload))),
    );
    await page.goto(`${many.origin}/projects/`);
    await cardOf(page, 0).waitFor();
    await assertInView(page, 0);
    await assertRows(page, 2);
    // Each card's type line begins with the type's icon, as the list's rows do.
    for (const [i, icon] of [
      [0, "lucide-circle-user-round"],
      [1, "lucide-globe"],
    ]) {
      const line = cardOf(page, i).locator("p").filter({ hasText: "2022.3.22f1" });
      assert.equal(
        await line.evaluate((p) =>
          p.firstElementChild
            ?.getAttribute("class")
            ?.split(" ")
            .find((c) => c.startsWith("lucide-")),
        ),
        icon,
      );
    }
    const viewport = gridViewport(page);

    // Halfway down, the cards there, in their rows.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight / 2));
    await page.waitForFunction(() => !document.querySelector('div[data-project-path$="/Project 0000"]'));
    await assertRows(page, 2);
    assert.ok((await drawnPlaces(page))[0][0] > 1000);

    // At the end, the last project in view and the grid's end at the viewport's.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight));
    await cardOf(page, COUNT - 1).waitFor();
    await page.waitForFunction(
      ({ path }) => {
        const card = document.querySelector(`div[data-project-path="${path}"]`);
        const v = card?.closest(".overflow-y-auto");
        return (
          card &&
          v.scrollHeight - v.scrollTop - v.clientHeight < 1 &&
          Math.abs(card.getBoundingClientRect().bottom - v.getBoundingClientRect().bottom) < 30
        );
      },
      { path: pathOf(COUNT - 1) },
    );
    await assertInView(page, COUNT - 1);
    await assertRows(page, 2);

    // A card reached by scrolling: its menu acts on its project and hands the focus back.
    await actOnScrolledTo(page, cardOf(page, COUNT - 2), nameOf(COUNT - 2), pathOf(COUNT - 2), sent);

    // A search finds a project far down; cleared, the grid shows its first cards again.
    const search = page.getByRole("searchbox");
    await search.fill("Project 2345");
    await cardOf(page, 2345).waitFor();
    await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 1, CARDS);
    await assertInView(page, 2345);
    await search.fill("");
    await cardOf(page, 0).waitFor();
    await assertInView(page, 0);
    await assertRows(page, 2);

    // A card halfway down opens its project's page.
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight / 2));
    await page.waitForFunction(() => !document.querySelector('div[data-project-path$="/Project 0000"]'));
    const middle = await page.evaluate((selector) => {
      const top = document.querySelector(selector).closest(".overflow-y-auto").getBoundingClientRect().top;
      const card = [...document.querySelectorAll(selector)].find(
        (c) => c.getBoundingClientRect().top >= top && c.querySelector("button:not([disabled])"),
      );
      return Number(card.getAttribute("data-project-path").slice(-4));
    }, CARDS);
    assert.ok(middle > 1000 && middle % 3 !== 2, `${middle}`);
    await assertInView(page, middle);
    await cardOf(page, middle).getByRole("button", { name: "Manage" }).click();
    await page.waitForURL((url) => url.pathname.startsWith("/projects/manage"));
    await page.locator("p.font-bold", { hasText: new RegExp(`^${nameOf(middle)}$`) }).waitFor();

    assert.deepEqual(problems, []);
    await context.close();
  });

  it("moves the keyboard's focus through the cards in their order, never onto another project", async () => {
    const { context, page, problems } = await openProgram(browser, many);
    await page.goto(`${many.origin}/projects/`);
    await cardOf(page, 0).getByRole("button", { name: "More Options", exact: true }).focus();
    const focusedProject = () =>
      page.evaluate(() => {
        const card = document.activeElement?.closest("[data-project-path]");
        return card ? Number(card.getAttribute("data-project-path").slice(-4)) : null;
      });
    // Far past the rows drawn at first: the grid draws the next ones as the focus scrolls them into view.
    let at = 0;
    while (at < 24) {
      await page.keyboard.press("Tab");
      const next = await focusedProject();
      assert.ok(next === at || next === at + 1, `the focus went from project ${at} to ${next}`);
      at = next;
    }
    // The focused button in view.
    assert.ok(
      await gridViewport(page).evaluate((v) => {
        const [button, box] = [document.activeElement.getBoundingClientRect(), v.getBoundingClientRect()];
        return button.top >= box.top && button.bottom <= box.bottom;
      }),
    );
    assert.ok((await drawnCards(page)) <= BOUND, `${await drawnCards(page)} cards drawn`);

    // Scrolled a little, the focus stays; scrolled far away, it leaves with its card and goes to no other.
    const viewport = gridViewport(page);
    await viewport.evaluate((v) => (v.scrollTop += 40));
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.equal(await focusedProject(), at);
    await viewport.evaluate((v) => (v.scrollTop = v.scrollHeight / 2));
    await page.waitForFunction((selector) => !document.querySelector(`${selector}[data-project-path$="/Project 0000"]`), CARDS);
    assert.ok([null, at].includes(await focusedProject()));

    assert.deepEqual(problems, []);
    await context.close();
  });

  it("lays the cards out in the columns of the window's width and of compact mode, also when the window is resized", async () => {
    // 2 columns from 48rem, 3 from 96rem; compact: 2, 3 from 64rem, 4 from 96rem.
    for (const [compact, width, columns, resized, columnsResized] of [
      [false, 700, 1, 1100, 2],
      [false, 1100, 2, 1600, 3],
      [true, 1100, 3, 1600, 4],
      [true, 900, 2, 1100, 3],
    ]) {
      writeFileSync(compactFile, String(compact));
      const { context, page, problems } = await openProgram(browser, many, { viewport: { width, height: 800 } });
      await page.goto(`${many.origin}/projects/`);
      await cardOf(page, 0).waitFor();
      if (compact) await page.locator("html[compact]").waitFor();
      await page.waitForFunction(
        ({ selector, columns }) =>
          new Set([...document.querySelectorAll(selector)].map((c) => c.getBoundingClientRect().left)).size === columns,
        {
          selector: CARDS,
          columns,
        },
      );
      await assertRows(page, columns);
      await page.setViewportSize({ width: resized, height: 800 });
      await page.waitForFunction(
        ({ selector, columns }) =>
          new Set([...document.querySelectorAll(selector)].map((c) => c.getBoundingClientRect().left)).size === columns,
        {
          selector: CARDS,
          columns: columnsResized,
        },
      );
      await assertRows(page, columnsResized);
      assert.deepEqual(problems, [], `${compact ? "compact, " : ""}${width} px`);
      await context.close();
    }
    writeFileSync(compactFile, "false");
  });
});

// Where drawing lags behind the keys (a slow laptop, a busy machine), Tab
// reaches the next row, or Shift+Tab the one before, also where that row was
// not drawn yet when the key came.
describe("the keyboard's focus through rows drawn only in view, with drawing lagging behind the keys", () => {
  let folder;
  const programs = {};
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "quelb-e2e-lag-"));
    writeFileSync(join(folder, "projects.json"), JSON.stringify(manyProjects(nameOf)));
    writeFileSync(join(folder, "grid.json"), JSON.stringify("Grid"));
    const list = ["--answer", `environment_projects=${join(folder, "projects.json")}`];
    programs.list = await startProgram(list);
    programs.grid = await startProgram([...list, "--answer", `environment_project_view_mode=${join(folder, "grid.json")}`]);
    mkdirSync(join(folder, "packages"));
    programs.packages = await startProgram(projectPageAnswers(join(folder, "packages")));
  });
  after(async () => {
    for (const program of Object.values(programs)) await program.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  // Gives the page placeOf(element): the place of the row (or of the card's
  // project) that holds `element`, or null outside the rows; and focusTrail,
  // where the places the focus goes to are written once it is an array.
  const addPlaceOf = (page) =>
    page.evaluate(() => {
      window.placeOf = (element) => {
        const entry = element?.closest?.("tbody tr[aria-rowindex], div[data-project-path]");
        if (!entry) return null;
        return entry.matches("tr")
          ? Number(entry.getAttribute("aria-rowindex"))
          : Number(entry.getAttribute("data-project-path").slice(-4));
      };
      // A control a tooltip draws anew as it opens hands the focus to its new
      // self as it goes: only where the focus stays counts.
      document.addEventListener("focusin", (event) => event.target.isConnected && window.focusTrail?.push(window.placeOf(event.target)));
    });

  // Presses Tab (or Shift+Tab) `count` times on a page slowed down `rate`
  // times, the presses sent all at once as from a fast typist on a busy
  // machine, and answers the place of each control the focus went to, the
  // last one where the focus is now.
  async function focusTrail(page, count, { shift = false, rate = 6 } = {}) {
    await page.evaluate(() => (window.focusTrail = []));
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate });
    try {
      const key = { key: "Tab", code: "Tab", windowsVirtualKeyCode: 9, modifiers: shift ? 8 : 0 };
      await Promise.all(
        Array.from({ length: count }, () => [
          cdp.send("Input.dispatchKeyEvent", { type: "keyDown", ...key }),
          cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...key }),
        ]).flat(),
      );
    } finally {
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      await cdp.detach();
    }
    return page.evaluate(() => [...window.focusTrail, window.placeOf(document.activeElement)]);
  }

  // From one row to the next or the one before, never leaving the rows or skipping one.
  function assertSteps(trail, step, what) {
    trail.forEach((place, k) => {
      assert.ok(place !== null, `${what}: the focus left the rows after ${JSON.stringify(trail.slice(0, k))}`);
      if (k > 0) assert.ok(place === trail[k - 1] || place === trail[k - 1] + step, `${what}: ${JSON.stringify(trail)}`);
    });
  }

  for (const [view, program, url, entries, presses] of [
    ["the project grid", "grid", (p) => `${p.origin}/projects/`, "div[data-project-path]", 90],
    ["the project list", "list", (p) => `${p.origin}/projects/`, "tbody tr[data-project-path]", 120],
    ["the package table", "packages", projectPageUrl, "tbody tr[data-package-id]", 120],
  ]) {
    it(`moves from row to row through ${view}, far past the rows drawn at first, and back`, async () => {
      const { context, page, problems } = await openProgram(browser, programs[program], { viewport: { width: 1280, height: 600 } });
      await page.goto(url(programs[program]));
      const first = page.locator(entries).first();
      await first.waitFor();
      await addPlaceOf(page);
      const drawnAtFirst = await page.evaluate(
        (entries) => Math.max(...[...document.querySelectorAll(entries)].map(window.placeOf)),
        entries,
      );
      await first.getByRole("button").first().focus();

      const forward = await focusTrail(page, presses);
      assertSteps(forward, 1, `${view}, Tab`);
      assert.ok(forward.at(-1) > drawnAtFirst + 2, `${view}: ${forward.at(-1)} reached, ${drawnAtFirst} drawn at first`);
      // Back to near the start, not past it: the first row's first control
      // is not the first a Shift+Tab reaches there.
      const back = await focusTrail(page, presses - 10, { shift: true });
      assertSteps([forward.at(-1), ...back], -1, `${view}, Shift+Tab`);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("the log page", () => {
  it("lists the program's log and filters it by the search text", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/log/`);
    const row = page.locator("tr[data-log-level=Error]");
    await row.waitFor();
    assert.match(await row.innerText(), /<b>not bold<\/b> harness error/);
    await page.getByRole("searchbox").fill("nothing like it");
    await row.waitFor({ state: "detached" });
    await context.close();
  });
});

describe("the developer palette", () => {
  it("shows its samples and a toast whose translated text carries markup", async () => {
    // Held, the toast stays to be read however slow the machine; with no
    // error in the log, it is the only one and hides nothing it should not.
    const quiet = await startProgram(["--empty-log"]);
    try {
      const { context, page, problems } = await openProgram(browser, quiet, {}, { beforeSignIn: holdAnimations });
      await page.goto(`${quiet.origin}/dev-palette/`);
      await page.getByText("UI Palette (dev only)").waitFor();
      await page.getByRole("button", { name: "Info with html inside" }).click();
      const toast = page.locator(".Toastify__toast", { hasText: "URL scheme handler" });
      await toast.waitFor();
      assert.equal(await toast.locator("code").innerText(), "diz:");
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await quiet.stop();
    }
  });
});

describe("the licences page", () => {
  it("lists the licences of the front end's packages and the program's libraries", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/settings/licenses/`);
    await page.getByText("Here are the licenses of the projects used in this project:").waitFor();
    assert.ok((await page.locator("[data-licence=MIT]").count()) > 0);
    await page
      .getByRole("button", { name: /^react \(/ })
      .first()
      .waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
