// The project page's package table with names and ids as long as real ones,
// at the window's usual size and at the narrowest supported one: the columns
// keep their widths whatever rows are drawn, every column stays in view, the
// header stays put, and ticking a row leaves it where it was.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openProgram, ownProblems, startProgram } from "./harness.mjs";
import { LONG_ID, LONG_NAME, LONG_SOURCE, LONG_VERSION, projectPageAnswers, projectPageUrl } from "./package-fixtures.mjs";

const SIZES = [
  { width: 1300, height: 800 },
  { width: 1024, height: 700 },
];

let browser;
let folder;
let program;
// The same table with the names and versions of real listings added.
let realWorld;
// The same table with nothing to upgrade.
let upToDate;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), "quelb-e2e-package-table-"));
  program = await startProgram(projectPageAnswers(folder));
  const realFolder = join(folder, "real-world");
  mkdirSync(realFolder);
  realWorld = await startProgram(projectPageAnswers(realFolder, { count: 0, realWorld: true }));
  const upToDateFolder = join(folder, "up-to-date");
  mkdirSync(upToDateFolder);
  upToDate = await startProgram(projectPageAnswers(upToDateFolder, { upgradable: false }));
});
after(async () => {
  await browser?.close();
  await program?.stop();
  await realWorld?.stop();
  await upToDate?.stop();
  rmSync(folder, { recursive: true, force: true });
});

async function openTable(viewport, on = program) {
  const opened = await openProgram(browser, on, { viewport });
  await opened.page.goto(projectPageUrl(on));
  await rowNamed(opened.page, LONG_NAME).waitFor();
  return opened;
}

const rowNamed = (page, name) => page.getByRole("row").filter({ has: page.getByText(name, { exact: true }) });
const header = (page, name) => page.getByRole("columnheader", { name, exact: true });
const viewportOf = (page) => page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
const headerBoxes = (page) =>
  page.getByRole("columnheader").evaluateAll((cells) => cells.map((c) => JSON.stringify(c.getBoundingClientRect())));
const scrollTableTo = (page, top) =>
  viewportOf(page).evaluate(
    (viewport, top) =>
      new Promise((resolve) => {
        viewport.scrollTop = top === "end" ? viewport.scrollHeight : top;
        // The rows in view are drawn after the scroll event's render.
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
    top,
  );

// Whether the point at the middle of `locator` shows that element itself, not
// something drawn over it (a sticky header, a bar).
const uncovered = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });

describe("the package table with a real-length name", () => {
  for (const size of SIZES) {
    it(`keeps every column in view at ${size.width}x${size.height}, without a sideways bar`, async () => {
      const { context, page, problems } = await openTable(size);
      const row = rowNamed(page, LONG_NAME);
      const card = await viewportOf(page).boundingBox();
      const controls = {
        "Installed header": header(page, "Installed"),
        "Latest header": header(page, "Latest"),
        "Source header": header(page, "Source"),
        "installed version": row.getByRole("combobox", { name: "Installed", exact: true }),
        "upgrade button": row.getByRole("button", { name: "2.0.0", exact: true }),
        source: row.getByText(LONG_SOURCE, { exact: true }),
        "remove button": row.getByRole("button", { name: "Remove Package", exact: true }),
        "menu button": row.getByRole("button", { name: "More Options", exact: true }),
      };
      for (const [what, locator] of Object.entries(controls)) {
        const box = await locator.boundingBox();
        assert.ok(box.x >= card.x && box.x + box.width <= card.x + card.width, `${what}: ${JSON.stringify({ box, card })}`);
        assert.ok(box.x + box.width <= size.width, `${what} ends at ${box.x + box.width}`);
      }
      const overflow = await page.evaluate(() => {
        const viewport = document.querySelector(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
        return {
          page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          table: viewport.scrollWidth - viewport.clientWidth,
        };
      });
      assert.deepEqual(overflow, { page: 0, table: 0 });
      assert.equal(await page.locator(".brumo-scrollable-card-horizontal-bar").count(), 0);
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    });

    it(`keeps the columns' widths and the header's place while scrolling at ${size.width}x${size.height}`, async () => {
      const { context, page } = await openTable(size);
      const atTop = await headerBoxes(page);
      assert.equal(atTop.length, 6);
      for (const top of [40, 200, "end"]) {
        await scrollTableTo(page, top);
        assert.deepEqual(await headerBoxes(page), atTop, `scrolled to ${top}`);
      }
      // Far down, the long row is no longer drawn at all.
      await rowNamed(page, LONG_NAME).waitFor({ state: "detached" });
      await scrollTableTo(page, 0);
      await rowNamed(page, LONG_NAME).waitFor();
      assert.deepEqual(await headerBoxes(page), atTop);
      await context.close();
    });

    it(`keeps its columns where they are when a search leaves too few rows for a scroll bar at ${size.width}x${size.height}`, async () => {
      const { context, page } = await openTable(size);
      const bar = page.locator(".brumo-scrollable-card-vertical-bar");
      await bar.waitFor();
      const withBar = await headerBoxes(page);
      await page.getByRole("searchbox").fill("Example Package 12");
      await bar.waitFor({ state: "detached" });
      assert.deepEqual(await headerBoxes(page), withBar);
      await context.close();
    });

    it(`shows the whole name and id in the package's tooltip at ${size.width}x${size.height}`, async () => {
      const { context, page } = await openTable(size);
      await rowNamed(page, LONG_NAME).getByText(LONG_ID, { exact: true }).hover();
      const tooltip = page.getByRole("tooltip");
      await tooltip.waitFor();
      const text = await tooltip.textContent();
      assert.ok(text.includes(LONG_NAME) && text.includes(LONG_ID), text);
      await context.close();
    });
  }

  it("leaves a ticked row where it was, and in view, wherever it is in the table", async () => {
    const { context, page } = await openTable(SIZES[1]);
    const bar = page.getByRole("button", { name: /^Clear Selection/ });
    // The first row, right below the header; a row further down, with the table scrolled.
    for (const [name, scrolled] of [
      ["Example Shader", 0],
      ["Example Package 3", 60],
    ]) {
      await scrollTableTo(page, scrolled);
      const row = rowNamed(page, name);
      const box = row.getByRole("checkbox");
      const before = await box.boundingBox();
      await box.click();
      await bar.waitFor();
      assert.deepEqual(await box.boundingBox(), before, name);
      assert.equal(await uncovered(box), true, `${name} is covered`);
      await bar.click();
      await bar.waitFor({ state: "detached" });
      assert.deepEqual(await box.boundingBox(), before, `${name}, the selection cleared`);
    }
    // The last row in view stays in view: the table keeps its size as well as its place.
    const card = await viewportOf(page).boundingBox();
    const lastInView = await page.getByRole("row").evaluateAll(
      (rows, bottom) =>
        rows
          .filter((r) => r.getBoundingClientRect().bottom <= bottom)
          .at(-1)
          .querySelector("p").textContent,
      card.y + card.height,
    );
    const last = rowNamed(page, lastInView).getByRole("checkbox");
    const lastBefore = await last.boundingBox();
    await last.click();
    await bar.waitFor();
    assert.deepEqual(await last.boundingBox(), lastBefore);
    assert.deepEqual(await viewportOf(page).boundingBox(), card);
    assert.equal(await uncovered(last), true);
    // Between the toolbar and the table, as the page lays it out.
    const [barBox, search] = await Promise.all([page.getByTestId("bulk-bar").boundingBox(), page.getByRole("searchbox").boundingBox()]);
    assert.ok(search.y + search.height <= barBox.y && barBox.y + barBox.height <= card.y, JSON.stringify({ search, barBox, card }));
    await context.close();
  });
});

describe("the package table's toolbar", () => {
  it("keeps the search field's width whether or not it offers to upgrade all packages", async () => {
    for (const size of SIZES) {
      const widths = [];
      for (const [on, upgradable] of [
        [program, true],
        [upToDate, false],
      ]) {
        const { context, page } = await openTable(size, on);
        const upgradeAll = page.getByRole("button", { name: "Upgrade All (Latest)", exact: true });
        if (upgradable) await upgradeAll.waitFor();
        else assert.equal(await upgradeAll.count(), 0, "nothing to upgrade");
        widths.push((await page.getByRole("searchbox").boundingBox()).width);
        await context.close();
      }
      assert.equal(widths[0], widths[1], `${size.width}x${size.height}: the search field with and without Upgrade All`);
    }
  });
});

describe("the package table with names and versions from real listings", () => {
  const rowOf = (page, id) => page.getByRole("row").filter({ has: page.getByText(id, { exact: true }) });
  const tooltipText = async (page, locator) => {
    await locator.hover();
    const tooltip = page.getByRole("tooltip");
    await tooltip.waitFor();
    const text = await tooltip.textContent();
    await page.mouse.move(0, 0);
    await tooltip.waitFor({ state: "detached" });
    return text;
  };

  it("names a package without a display name by its id", async () => {
    const { context, page, problems } = await openTable(SIZES[1], realWorld);
    for (const id of ["com.example.blank", "com.example.spaces"]) {
      await page.getByRole("checkbox", { name: id, exact: true }).waitFor();
      // The name's line and the id's line both read the id.
      assert.equal(await rowOf(page, id).getByText(id, { exact: true }).count(), 2, id);
    }
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("shows a version with long tags whole in a tooltip, its icons kept at their size", async () => {
    const upgrade = "2.0.0-rc.1+build.very.long.metadata.0123456789abcdef";
    for (const size of SIZES) {
      const { context, page } = await openTable(size, realWorld);
      const row = rowOf(page, "com.example.tagged");
      const installed = row.getByRole("combobox", { name: "Installed", exact: true });
      const button = row.getByRole("button", { name: upgrade, exact: true });
      assert.equal(await tooltipText(page, installed), LONG_VERSION, `${size.width}: installed`);
      assert.equal(await tooltipText(page, button), `Upgrade Package${upgrade}`, `${size.width}: latest`);
      // The trigger's chevron and the button's arrow are not squeezed by the cut text.
      for (const [what, icon] of [
        ["chevron", installed.locator("svg")],
        ["arrow", button.locator("svg")],
      ]) {
        assert.equal((await icon.boundingBox()).width, 16, `${size.width}: ${what}`);
      }
      // A latest version that is no upgrade is cut in its column too: its tooltip holds it.
      const nightly = "3.0.0-nightly.20241212.0123456789abcdef";
      await page.getByRole("searchbox").fill("Nightly");
      assert.equal(await tooltipText(page, rowOf(page, "com.example.nightly").getByText(nightly, { exact: true })), nightly);
      await context.close();
    }
  });

  it("finds packages by what the user types, whatever the case, the accents' composition or invisible joiners", async () => {
    const { context, page, problems } = await openTable(SIZES[0], realWorld);
    const cases = [
      ["café", ["com.example.composed", "com.example.decomposed"]],
      ["CAFÉ SHADER", ["com.example.decomposed"]],
      ["zerowidth", ["com.example.joined"]],
      ["widthjoiner", ["com.example.joined"]],
      ["ärger über", ["com.example.umlaut"]],
      ["揺れもの", ["com.example.yuremono"]],
      ["الصورة", ["com.example.arabic"]],
      ["<b>x</b>", ["com.example.markup"]],
    ];
    for (const [typed, ids] of cases) {
      await page.getByRole("searchbox").fill(typed);
      for (const id of ids) await rowOf(page, id).waitFor();
      const shown = await page.locator("tbody tr[data-package-id]").evaluateAll((rows) => rows.map((r) => r.dataset.packageId));
      assert.deepEqual(shown.sort(), [...ids].sort(), typed);
    }
    // Markup in a name is shown as the text it is.
    await page.getByText("<b>x</b> **Bold**", { exact: true }).waitFor();
    // A name in a right-to-left script runs, and would be cut, from its own start, at the cell's right.
    for (const [name, direction] of [
      ["أدوات الصورة الرمزية", "rtl"],
      ["Café Tools", "ltr"],
    ]) {
      await page.getByRole("searchbox").fill(name);
      assert.equal(await page.getByText(name, { exact: true }).evaluate((e) => getComputedStyle(e).direction), direction, name);
    }
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});
