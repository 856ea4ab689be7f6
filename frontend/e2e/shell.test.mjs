// The real program's server with the embedded front end, in Debian's Chromium.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openProgram, startProgram, toastDrawn } from "./harness.mjs";
import { decodePng, distinctColours } from "./png.mjs";
import { readFileSync } from "node:fs";

const table = (language) => JSON.parse(readFileSync(new URL(`../src/locales/${language}.json`, import.meta.url), "utf-8"));
const english = table("en");
// A translation as the page shows it: its tags drawn, not written.
const plainText = (text) => text.replace(/<[^>]+>/g, "");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("the shell", () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.stop();
  });

  it("loads, shows the project list's shell and the log's error as a toast, with values as text", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    assert.equal(new URL(page.url()).pathname, "/");
    // The error logged before the window was ready arrives as a toast; its
    // message is shown as written, never as markup.
    await toastDrawn(page, "<b>not bold</b> harness error", { exact: true });

    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Resources" }).waitFor();
    for (const name of ["Projects", "Settings", "Logs", "v1.1.10"]) {
      assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, name);
    }
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForURL(`${program.origin}/settings`);
    await page.getByRole("heading", { name: "Appearance" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("serves the document with its content policy, unsniffed, and the policy holds", async () => {
    const { context, page } = await openProgram(browser, program);
    const response = await page.goto(`${program.origin}/projects/manage/?projectPath=%2Fp`);
    const headers = response.headers();
    assert.match(headers["content-security-policy"], /default-src 'self'/);
    assert.match(headers["content-security-policy"], /frame-ancestors 'none'/);
    assert.equal(headers["x-content-type-options"], "nosniff");
    const directive = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true });
          const script = document.createElement("script");
          script.textContent = "window.injected = true";
          document.head.append(script);
        }),
    );
    assert.equal(directive, "script-src-elem");
    assert.equal(await page.evaluate(() => window.injected), undefined);
    await context.close();
  });

  it("switches the theme and the language at once and stores them", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/settings/`);
    const root = page.locator("html");

    await page.getByRole("combobox", { name: /Theme/ }).click();
    await page.getByRole("option", { name: "Dark" }).click();
    assert.equal(await root.getAttribute("class"), "dark");
    await program.waitForLine((l) => l === "environment_set_theme dark");
    const background = await page.evaluate(() => getComputedStyle(document.body).color);
    assert.equal(background, "rgb(213, 213, 221)");

    await page.getByRole("combobox", { name: /Language/ }).click();
    await page.getByRole("option", { name: "Deutsch" }).click();
    await program.waitForLine((l) => l === "environment_set_language de");
    assert.equal(await root.getAttribute("lang"), "de");
    // Back to English for the tests that follow, which share this program.
    await page.getByRole("combobox", { name: /Sprache/ }).click();
    await page.getByRole("option", { name: "English" }).click();
    await program.waitForLine((l) => l === "environment_set_language en");
    await context.close();
  });

  it("draws a window that is not blank", async () => {
    const { context, page } = await openProgram(browser, program);
    await page.goto(`${program.origin}/projects/`);
    // In whatever language an earlier test left the program.
    await page.getByRole("navigation").getByRole("button").last().waitFor();
    // The sidebar's entrance, like every animation that ends, has ended.
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
    );
    const image = decodePng(await page.screenshot());
    assert.equal(image.width, 1100);
    assert.ok(distinctColours(image) > 20, `only ${distinctColours(image)} colours`);
    await context.close();
  });
});

describe("the start-up information", () => {
  it("sets the language and the theme before the first paint", async () => {
    const program = await startProgram(["--language", "ja", "--theme", "dark"]);
    try {
      const { context, page } = await openProgram(browser, program);
      // The document as it is when the page first draws into #app: the start-up
      // information is read by then, however long the machine takes to get there.
      await page.addInitScript(() => {
        new MutationObserver((_, observer) => {
          const app = document.getElementById("app");
          if (!app?.firstChild) return;
          const root = document.documentElement;
          globalThis.atFirstDraw = { lang: root.getAttribute("lang"), theme: root.getAttribute("class") };
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
      await page.goto(`${program.origin}/projects/`);
      const atFirstDraw = await (await page.waitForFunction(() => globalThis.atFirstDraw)).jsonValue();
      assert.deepEqual(atFirstDraw, { lang: "ja", theme: "dark" });
      await context.close();
    } finally {
      await program.stop();
    }
  });
});

describe("a lost connection", () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.stop();
  });

  it("shows that it reconnects, and works again once it has", async () => {
    const { context, page } = await openProgram(browser, program);
    const routes = [];
    let hold = null;
    await context.routeWebSocket(/\/ipc$/, async (ws) => {
      routes.push(ws);
      if (hold) await hold.promise;
      ws.connectToServer();
    });
    await page.goto(`${program.origin}/settings/`);
    await page.getByRole("combobox", { name: /Theme/ }).waitFor();
    assert.equal(routes.length, 1);

    let release;
    hold = { promise: new Promise((resolve) => (release = resolve)), resolve: () => release() };
    await routes[0].close({ code: 1006 });
    const overlay = page.locator("[data-connection-state]");
    await overlay.waitFor();
    assert.equal(await overlay.getAttribute("data-connection-state"), "reconnecting");
    assert.match(await overlay.innerText(), /Reconnecting/);

    hold.resolve();
    await overlay.waitFor({ state: "detached" });
    assert.equal(routes.length, 2);
    await page.getByRole("combobox", { name: /Theme/ }).click();
    await page.getByRole("option", { name: "Light" }).click();
    await program.waitForLine((l) => l === "environment_set_theme light");
    await context.close();
  });

  // A tab holding another run's secret meets the program at its address,
  // which proves a secret of its own: the tab cannot tell it from anyone
  // else on the port, signs in to nothing, forgets that secret and stops.
  it("gives up on a program at its address that cannot prove the page's session, and says it has gone", async () => {
    const { context, page } = await openProgram(browser, program);
    // Each connection, with what the page said on it.
    const routes = [];
    await context.routeWebSocket(/\/ipc$/, (ws) => {
      const route = { ws, said: [] };
      routes.push(route);
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        route.said.push(message);
        server.send(message);
      });
    });
    await page.goto(`${program.origin}/projects/`);
    await page.getByRole("button", { name: "Resources" }).waitFor();
    await page.evaluate(() => sessionStorage.setItem("quelb-session", "0".repeat(64)));
    await routes[0].ws.close({ code: 1006 });
    const overlay = page.locator('[data-connection-state="gone"]');
    await overlay.waitFor();
    assert.equal(await overlay.innerText(), plainText(english["general:connection:gone"]));
    assert.equal(routes.length, 2);
    assert.deepEqual(routes[1].said, []);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("quelb-session")), null);
    await context.close();
  });
});

describe("a program that has gone", () => {
  it("says so in the page's language once nothing answers for a while, and the address it prints opens the new one", async () => {
    const german = table("de");
    const first = await startProgram(["--language", "de"]);
    let second;
    try {
      const { context, page, problems } = await openProgram(browser, first);
      // The page's clock is the test's: the time without an answer passes at once.
      await page.clock.install();
      await page.goto(`${first.origin}/projects/`);
      await page.getByRole("button", { name: german.projects, exact: true }).waitFor();

      // Restarted, the program listens on another port with another token.
      await first.stop();
      second = await startProgram(["--language", "de"]);
      const overlay = page.locator("[data-connection-state]");
      await overlay.waitFor();
      assert.equal(await overlay.getAttribute("data-connection-state"), "reconnecting");
      const gone = page.locator('[data-connection-state="gone"]');
      for (let minutes = 0; minutes < 5 && !(await gone.isVisible()); minutes += 1 / 30) await page.clock.fastForward(2000);
      assert.equal(await gone.innerText(), plainText(german["general:connection:gone"]));

      // Loads fail as the first program goes: refused once it has, or cut
      // short where one was under way as it stopped (a busy machine's page is
      // still fetching a part of itself then). Nothing else.
      const whileGone = problems.splice(0);
      assert.deepEqual(
        whileGone.filter((p) => !/ERR_CONNECTION_(REFUSED|RESET)/.test(p)),
        [],
      );

      // The address the new program printed, opened in the same tab.
      await page.goto(second.authUrl);
      await page.goto(`${second.origin}/projects/`);
      await page.locator('tr[data-project-path="/harness/Fresh"]').waitFor();
      assert.equal(await overlay.count(), 0);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await first.stop();
      await second?.stop();
    }
  });
});
