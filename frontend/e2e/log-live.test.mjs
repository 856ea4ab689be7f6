// The log page: the real program's log reaches it while it is open, without a
// reload; and with tens of thousands of entries (the harness answers them and
// sends more as live entries) it draws only the rows in view, reaches the
// first and the last entry, finds one far down, and keeps every live entry.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  invokeCommand,
  launchBrowser,
  makeHome,
  openProgram,
  ownProblems,
  startProgram,
  startRealProgram,
  toastDrawn,
  toastsDrawn,
} from "./harness.mjs";
import { seedProject } from "./program-fixtures.mjs";

let browser;
let folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), "quelb-e2e-log-"));
});
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

describe("the log page of the real program", () => {
  let home;
  let program;
  before(async () => {
    home = makeHome();
    program = await startRealProgram(home);
  });
  after(async () => {
    await program?.stop();
    home?.remove();
  });

  it("shows entries the program logs while the page is open", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/log/`);
    await page.locator("tr[data-log-level]").first().waitFor();
    const fetching = page.locator("tr[data-log-level=Info]", { hasText: "fetching projects" });
    const before = await fetching.count();
    // The project list logs "fetching projects" each time it is read.
    await invokeCommand(page, "environment_projects");
    await page.waitForFunction(
      ([selector, count]) =>
        [...document.querySelectorAll(selector)].filter((row) => row.textContent.includes("fetching projects")).length > count,
      ["tr[data-log-level=Info]", before],
    );
    assert.ok((await fetching.count()) > before);
    await context.close();
  });
});

// Entries of every height: one line, a long text that wraps to several lines,
// and three lines folded under the first.
const ENTRIES = 20_000;
const label = (prefix, i) => `${prefix} ${String(i).padStart(5, "0")}`;
function logEntry(prefix, i) {
  const text = label(prefix, i);
  const message =
    i % 5 === 1 ? `${text} ${"and a long text that wraps ".repeat(12)}` : i % 7 === 3 ? `${text}\nsecond line\nthird line` : text;
  return {
    time: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString(),
    level: i % 11 === 4 ? "Warn" : "Info",
    target: "QUELB::x",
    message,
    gui_toast: null,
    id: `${prefix}-${i}`,
  };
}
// Far more rows than a window shows, far fewer than the entries.
const DRAWN_AT_MOST = 150;

const viewportOf = (page) => page.locator(".brumo-scrollable-card > [data-radix-scroll-area-viewport]");
const drawnRows = (page) => page.locator("tr[data-log-level]").count();
const rowOf = (page, text) => page.getByRole("row").filter({ has: page.getByText(text) });
// Whether the row is drawn within the table's visible area, below its header.
const inView = (row) =>
  row.evaluate((element) => {
    const viewport = element.closest("[data-radix-scroll-area-viewport]").getBoundingClientRect();
    const header = element.closest("table").querySelector("thead").getBoundingClientRect();
    const box = element.getBoundingClientRect();
    return box.top >= header.bottom - 0.5 && box.bottom <= viewport.bottom + 0.5;
  });
// The distance of the view from the bottom of the table's content.
const fromBottom = (page) => viewportOf(page).evaluate((v) => v.scrollHeight - (v.scrollTop + v.clientHeight));
// Searches for the message of one entry: the table shows that entry alone.
async function searchFor(page, text) {
  await page.getByRole("searchbox").fill(text);
  await page.waitForFunction(() => document.querySelectorAll("tr[data-log-level]").length <= 1);
  assert.deepEqual(await page.locator("tr[data-log-level] td:nth-child(3)").allTextContents(), [text]);
  assert.equal(await page.getByRole("table").getAttribute("aria-rowcount"), "2");
}
const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

describe("the log page with many entries", () => {
  let program;
  before(async () => {
    const file = join(folder, "entries.json");
    writeFileSync(file, JSON.stringify(Array.from({ length: ENTRIES }, (_, i) => logEntry("entry", i))));
    program = await startProgram(["--answer", `util_get_log_entries=${file}`]);
  });
  after(async () => program?.stop());

  async function openLog({ autoScroll }) {
    const opened = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
    if (!autoScroll) await opened.page.evaluate(() => sessionStorage.setItem("logs_auto_scroll", "false"));
    await opened.page.goto(`${program.origin}/log/`);
    await rowOf(opened.page, label("entry", autoScroll ? ENTRIES - 1 : 0)).waitFor();
    return opened;
  }

  it("opens at the first rows, reaches the last by scrolling to the end, and draws only the rows in view", async () => {
    const { context, page, problems } = await openLog({ autoScroll: false });
    const first = rowOf(page, label("entry", 0));
    assert.equal(await inView(first), true);
    assert.ok((await drawnRows(page)) <= DRAWN_AT_MOST, `${await drawnRows(page)} rows drawn`);
    // The table counts its header row and every row, drawn or not.
    assert.equal(await page.getByRole("table").getAttribute("aria-rowcount"), String(ENTRIES + 1));

    // As the scroll bar dragged to its end: the view stays at the end while
    // the rows there are measured, and shows the last entry.
    await viewportOf(page).evaluate((v) => (v.scrollTop = v.scrollHeight));
    const last = rowOf(page, label("entry", ENTRIES - 1));
    await last.waitFor();
    await nextFrames(page);
    assert.equal(await inView(last), true);
    assert.ok((await fromBottom(page)) < 1);
    assert.equal(await first.count(), 0);
    assert.ok((await drawnRows(page)) <= DRAWN_AT_MOST, `${await drawnRows(page)} rows drawn`);

    // A folded entry unfolded keeps its state when it is scrolled away and back.
    const foldedAt = ENTRIES - 5;
    assert.ok(logEntry("entry", foldedAt).message.includes("\nthird line"));
    const folded = rowOf(page, label("entry", foldedAt));
    await folded.getByText(label("entry", foldedAt)).click();
    await folded.getByText("second line").waitFor();
    await viewportOf(page).evaluate((v) => (v.scrollTop = 0));
    await first.waitFor();
    await folded.waitFor({ state: "detached" });
    await viewportOf(page).evaluate((v) => (v.scrollTop = v.scrollHeight));
    await folded.getByText("second line").waitFor();
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });

  it("opens at the last entry when auto-scroll is on", async () => {
    const { context, page } = await openLog({ autoScroll: true });
    const last = rowOf(page, label("entry", ENTRIES - 1));
    await last.waitFor();
    await nextFrames(page);
    assert.equal(await inView(last), true);
    assert.ok((await drawnRows(page)) <= DRAWN_AT_MOST, `${await drawnRows(page)} rows drawn`);
    await context.close();
  });

  it("finds an entry far down the list by its message", async () => {
    const { context, page } = await openLog({ autoScroll: false });
    const wanted = label("entry", 15_017);
    await searchFor(page, wanted);
    assert.equal(await inView(rowOf(page, wanted)), true);
    await context.close();
  });
});

describe("the log page receiving many live entries", () => {
  it("keeps every entry that arrives while it is open", async () => {
    const file = join(folder, "one-entry.json");
    writeFileSync(file, JSON.stringify([logEntry("before", 0)]));
    const program = await startProgram(["--answer", `util_get_log_entries=${file}`]);
    try {
      const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 700 } });
      await page.goto(`${program.origin}/log/`);
      // Once the page shows the list it has read, it follows the live entries.
      await rowOf(page, label("before", 0)).waitFor();
      const LIVE = 6_000;
      for (let i = 0; i < LIVE; i++) program.emit("log", logEntry("live", i));
      // Auto-scroll follows them to the last.
      await rowOf(page, label("live", LIVE - 1)).waitFor();
      // The first live entry is still there, and the one the page read first.
      for (const wanted of [label("live", 0), label("before", 0)]) await searchFor(page, wanted);
      await page.getByRole("searchbox").fill("");
      await page.locator(`table[aria-rowcount="${LIVE + 2}"]`).waitFor();
      assert.ok((await drawnRows(page)) <= DRAWN_AT_MOST, `${await drawnRows(page)} rows drawn`);
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("the log's error toasts in a tab", () => {
  it("shows each error once: a reload of the tab shows only the errors logged since", async () => {
    const error = (second, message) => ({
      time: `2026-01-01T00:00:0${second}.000001Z`,
      level: "Error",
      target: "QUELB::x",
      message,
      gui_toast: null,
      id: `harness-${second}`,
    });
    const file = join(folder, "errors.json");
    writeFileSync(file, JSON.stringify([error(1, "the first error")]));
    const program = await startProgram(["--answer", `util_get_log_entries=${file}`]);
    try {
      const { context, page, problems } = await openProgram(browser, program);
      const toast = (text) => toastDrawn(page, text);
      // The page the sign-in lands on shows the error.
      await toast("the first error");

      // The program has logged another error; the tab opens the log page.
      writeFileSync(file, JSON.stringify([error(1, "the first error"), error(2, "the second error")]));
      await page.goto(`${program.origin}/log/`);
      await toast("the second error");
      // The toasts of the recent errors are drawn in their order: the first
      // would have come before the second.
      assert.deepEqual(await toastsDrawn(page), ["the second error"]);
      // The log page lists both.
      await rowOf(page, "the first error").waitFor();
      await rowOf(page, "the second error").waitFor();

      // And once more, reloaded.
      writeFileSync(file, JSON.stringify([error(1, "the first error"), error(2, "the second error"), error(3, "the third error")]));
      await page.reload();
      await toast("the third error");
      assert.deepEqual(await toastsDrawn(page), ["the third error"]);

      // Another tab of the same program shows the errors it has not shown.
      const other = await context.newPage();
      await other.goto(program.authUrl);
      await toastDrawn(other, "the first error");
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

// Resolves once the page's own connection has the answer to its reading of
// the program's recent entries: from then on, an entry the program logs
// reaches that document after every entry of the answer, and is toasted after
// them.
function recentEntriesRead(page) {
  return new Promise((resolve) => {
    const watch = (socket) => {
      if (!socket.url().endsWith("/ipc")) return;
      let id;
      socket.on("framesent", ({ payload }) => {
        const message = typeof payload === "string" ? JSON.parse(payload) : null;
        if (message?.type === "invoke" && message.command === "util_get_log_entries") id ??= message.id;
      });
      socket.on("framereceived", ({ payload }) => {
        if (id === undefined || typeof payload !== "string") return;
        const parsed = JSON.parse(payload);
        if (!(Array.isArray(parsed) ? parsed : [parsed]).some((message) => message.id === id && message.type === "ok")) return;
        page.off("websocket", watch);
        resolve();
      });
    };
    page.on("websocket", watch);
  });
}

describe("an error's toast and a reload of the tab right after it", () => {
  // The project page of a project whose folder has gone: "Open Project
  // Directory" fails with an error the log shows as a toast.
  it("shows the toast once, however soon the reload comes", async () => {
    const home = makeHome();
    const project = seedProject(join(home.home, "Projects", "Gone"));
    home.setDialogAnswers([project]);
    const program = await startRealProgram(home, {
      expectedErrors: ["fetching remote repo: Unable to download from servers", "Path does not exist", "Gone", "sentinel"],
    });
    try {
      const { context, page, problems } = await openProgram(browser, program);
      assert.equal(await invokeCommand(page, "environment_add_project_with_picker"), "Successful");
      await page.goto(`${program.origin}/projects/`);
      await page.getByRole("row").filter({ hasText: "Gone" }).getByRole("button", { name: "Manage" }).click();
      await page.getByText("Located at:").waitFor();
      rmSync(project, { recursive: true });
      for (let round = 0; round < 10; round++) {
        // The document reloads itself the moment it draws the toast.
        await page.evaluate(() => {
          const drawn = () => [...document.querySelectorAll(".Toastify__toast")].some((t) => t.textContent === "Path does not exist");
          new MutationObserver(() => drawn() && location.reload()).observe(document, { childList: true, subtree: true });
        });
        const read = recentEntriesRead(page);
        await page.getByRole("group", { name: "Open Unity" }).getByRole("button", { name: "More Options", exact: true }).click();
        await page.getByRole("menuitem", { name: "Open Project Directory" }).click();
        await read;
        // An error logged now is toasted after whatever the reloaded page
        // took from the recent entries.
        await invokeCommand(page, "project_details", { projectPath: join(home.home, `sentinel ${round}`) }).catch(() => {});
        await toastDrawn(page, `sentinel ${round}`);
        assert.ok(!(await toastsDrawn(page)).includes("Path does not exist"), `round ${round}: ${JSON.stringify(await toastsDrawn(page))}`);
      }
      assert.deepEqual(ownProblems(problems), []);
      await context.close();
    } finally {
      await program.stop();
      home.remove();
    }
  });
});
