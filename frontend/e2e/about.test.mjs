// The settings page's system information names the commit the program was
// built from: the checkout's own commit, or zeros for sources that are no
// checkout (a tarball). The build reads it anew each time it runs, so the
// program built last from this checkout names the commit it is at.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser, makeHome, openProgram, ownProblems, startRealProgram } from "./harness.mjs";

function checkoutCommit() {
  const sources = realpathSync(fileURLToPath(new URL("../..", import.meta.url)));
  try {
    const [top, head] = execFileSync("git", ["rev-parse", "--show-toplevel", "HEAD"], {
      cwd: sources,
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    })
      .trim()
      .split("\n");
    if (realpathSync(top) === sources) return head;
  } catch {
    // No git, or no checkout.
  }
  return "0".repeat(40);
}

let browser;
let home;
let program;
before(async () => {
  browser = await launchBrowser();
  home = makeHome();
  program = await startRealProgram(home);
});
after(async () => {
  await program?.stop();
  await browser?.close();
  home?.remove();
});

describe("the system information", () => {
  it("names the commit the program was built from", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await page.goto(`${program.origin}/settings/`);
    const commit = page.locator("dt", { hasText: "QUELB Build Commit Hash" }).locator("xpath=following-sibling::dd[1]");
    assert.equal(await commit.textContent(), checkoutCommit());
    assert.match(await commit.textContent(), /^[0-9a-f]{40}$/);
    assert.deepEqual(ownProblems(problems), []);
    await context.close();
  });
});
