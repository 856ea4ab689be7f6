// Dialogs and menus of the real program under its content policy: a dialog
// keeps the keyboard inside itself and hides the page behind it, and the
// scroll lock that dialogs, menus and selects add is allowed by the nonce the
// program gives each page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { once } from "node:events";
import { openProgram, toastDrawn } from "./harness.mjs";
import { startSeededProgram } from "./program-fixtures.mjs";

let setup;
let browser;
let program;
before(async () => {
  setup = await startSeededProgram();
  ({ browser, program } = setup);
});
after(() => setup?.stop());

// The project list, with every policy violation of the page recorded.
async function openList() {
  const opened = await openProgram(browser, program);
  await opened.page.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.policyViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const response = await opened.page.goto(`${program.origin}/projects/`);
  await opened.page.getByRole("button", { name: "Create New Project" }).waitFor();
  return { ...opened, policy: response.headers()["content-security-policy"] };
}

// Whether the page's scroll is locked now: the lock is a style element that
// only applies when the policy let it in.
const scrollLocked = (page) => page.evaluate(() => getComputedStyle(document.body).overflow === "hidden");
const policyProblems = (problems) => problems.filter((p) => /Content Security Policy|violates/i.test(p));

describe("dialogs and menus under the content policy", () => {
  it("serves each page a fresh style nonce in its policy and its head", async () => {
    const nonces = [];
    for (let i = 0; i < 2; ++i) {
      const { context, page, policy } = await openList();
      const meta = await page.locator('meta[property="csp-nonce"]').getAttribute("content");
      assert.match(meta, /^[A-Za-z0-9+/]{22}==$/);
      assert.equal(
        policy,
        `default-src 'self'; style-src 'self' 'nonce-${meta}'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'`,
      );
      nonces.push(meta);
      await context.close();
    }
    assert.notEqual(nonces[0], nonces[1]);
  });

  it("keeps Tab inside an open dialog, hides the page behind it and locks its scrolling", async () => {
    const { context, page, problems } = await openList();
    await page.getByRole("button", { name: "Create New Project" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("textbox", { name: "Project Name" }).waitFor();
    assert.equal(await scrollLocked(page), true);
    // The page's own buttons are out of reach of assistive technology (its
    // toasts stay announced).
    assert.equal(await page.getByRole("button", { name: "Create New Project" }).count(), 0);

    const focusables = await dialog.locator("button, input, [tabindex]:not([tabindex='-1'])").count();
    const visited = new Set();
    for (let i = 0; i < 2 * focusables + 4; ++i) {
      await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
      const focus = await page.evaluate(() => {
        const active = document.activeElement;
        return { inside: !!active?.closest('[role="dialog"]'), label: active?.outerHTML.slice(0, 80) };
      });
      assert.ok(focus.inside, `Tab ${i + 1} left the dialog for ${focus.label}`);
      visited.add(focus.label);
    }
    assert.ok(visited.size > 1, "Tab moved focus within the dialog");

    // Escape and a click beside it leave a managed dialog open.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await dialog.count(), 1);

    // The select inside the dialog adds its own lock, under the same nonce.
    await dialog.getByRole("combobox", { name: "Template" }).click();
    await page.getByRole("listbox").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    assert.equal(await dialog.count(), 1);

    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await scrollLocked(page), false);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(policyProblems(problems), []);
    await context.close();
  });

  it("opens a drop-down menu modally without a policy error", async () => {
    const { context, page, problems } = await openList();
    await page.getByRole("group", { name: "Create New Project" }).getByRole("button", { name: "More Options", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add Existing Project" }).waitFor();
    assert.equal(await scrollLocked(page), true);
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    assert.equal(await scrollLocked(page), false);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    assert.deepEqual(policyProblems(problems), []);
    await context.close();
  });
});

// A repository that answers 401 until the request carries its header.
async function startPrivateRepository(token) {
  const server = createServer((request, response) => {
    if (request.headers["x-token"] !== token) {
      response.writeHead(401);
      response.end("no token");
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    const url = `http://127.0.0.1:${server.address().port}/private.json`;
    response.end(JSON.stringify({ name: "Private Repo", id: "com.e2e.private", url, author: "e2e", packages: {} }));
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { url: `http://127.0.0.1:${server.address().port}/private.json`, stop: () => server.close() };
}

// The boxes of two fields side by side, the widest focus ring of the first
// (its box-shadow's spread) and the box of the area that clips it.
function fieldLayout(page, firstLabel, secondLabel) {
  return page.evaluate(
    ([firstLabel, secondLabel]) => {
      const first = document.querySelector(`input[aria-label="${firstLabel}"]`);
      const second = document.querySelector(`input[aria-label="${secondLabel}"]`);
      let clip = first.parentElement;
      while (clip && getComputedStyle(clip).overflowY === "visible") clip = clip.parentElement;
      const ring = Math.max(0, ...[...getComputedStyle(first).boxShadow.matchAll(/0px 0px 0px ([\d.]+)px/g)].map((m) => Number(m[1])));
      const box = (element) => JSON.parse(JSON.stringify(element.getBoundingClientRect()));
      return { first: box(first), second: box(second), clip: box(clip), ring, focused: document.activeElement === first };
    },
    [firstLabel, secondLabel],
  );
}

describe("the add-repository dialog", () => {
  it("adds on Enter, starts the next try from a refused URL, and keeps its header fields apart, their focus ring whole", async () => {
    const token = "secret-token";
    const repository = await startPrivateRepository(token);
    const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1024, height: 768 } });
    try {
      await page.goto(`${program.origin}/packages/repositories/`);
      const dialog = page.getByRole("dialog");
      const urlField = dialog.getByRole("textbox", { name: "URL", exact: true });
      await page.getByRole("button", { name: "Add Repository" }).first().click();
      await urlField.fill(repository.url);
      await urlField.press("Enter");
      await toastDrawn(page, /^Failed to download the repository: .+/);
      await dialog.waitFor({ state: "detached" });

      // The next try starts from the URL refused; the header it lacked is added.
      await page.getByRole("button", { name: "Add Repository" }).first().click();
      await urlField.waitFor();
      assert.equal(await urlField.inputValue(), repository.url);
      await dialog.getByRole("button", { name: "Headers" }).click();
      const name = dialog.getByRole("textbox", { name: "Header Name", exact: true });
      await name.focus();
      const layout = await fieldLayout(page, "Header Name", "Header Value");
      assert.ok(layout.focused);
      assert.ok(layout.ring >= 2, `a focus ring of ${layout.ring}px`);
      assert.ok(layout.second.left - layout.first.right >= 4, `the fields ${layout.second.left - layout.first.right}px apart`);
      for (const side of ["left", "top", "bottom"]) {
        const inside =
          side === "left" || side === "top"
            ? layout.first[side] - layout.ring >= layout.clip[side]
            : layout.first[side] + layout.ring <= layout.clip[side];
        assert.ok(inside, `the ring at the ${side}: ${JSON.stringify(layout)}`);
      }
      await name.fill("X-Token");
      const value = dialog.getByRole("textbox", { name: "Header Value", exact: true });
      await value.fill(token);
      // Enter in a header field adds as well.
      await value.press("Enter");
      await dialog.getByText("Private Repo").waitFor();
      await dialog.getByText(`X-Token: ${token}`).waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(policyProblems(problems), []);
    } finally {
      await context.close();
      repository.stop();
    }
  });
});
