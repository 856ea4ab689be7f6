// Every language the program offers, as the user sees it: the program started
// with the language stored shows the sidebar and the project list in it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launchBrowser, openProgram, startProgram } from "./harness.mjs";

const table = (language) => JSON.parse(readFileSync(new URL(`../src/locales/${language}.json`, import.meta.url), "utf-8"));
const english = table("en");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("each language", () => {
  for (const language of ["en", "de", "ja", "ko", "fr", "zh_hans", "zh_hant"]) {
    it(`shows the labels of ${language}`, async () => {
      const texts = table(language);
      if (language !== "en") {
        // A label that reads the same in English would prove nothing.
        for (const key of ["projects", "settings", "projects:create new project"]) assert.notEqual(texts[key], english[key], key);
      }
      const program = await startProgram(["--language", language]);
      try {
        const { context, page, problems } = await openProgram(browser, program);
        await page.goto(`${program.origin}/projects/`);
        // The page reads its language from the program after it has loaded.
        await page.locator(`html[lang="${language}"]`).waitFor({ state: "attached" });
        const sidebar = page.getByRole("navigation");
        for (const key of ["projects", "settings"]) {
          await sidebar.getByRole("button", { name: texts[key], exact: true }).waitFor();
        }
        await page.getByRole("button", { name: texts["projects:create new project"] }).first().waitFor();
        assert.deepEqual(problems, []);
        await context.close();
      } finally {
        await program.stop();
      }
    });
  }
});
