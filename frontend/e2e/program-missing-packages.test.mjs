// Packages a repository lists but no version of which suits the Unity in
// question: creating a project and moving one to Unity 2022 say that the
// package was not found, and why, in the user's language.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { answerNextDialog, invokeCommand, openProgram } from "./harness.mjs";
import { createFromWorldsTemplate, fakeUnity, seedProject, startSeededProgram, write } from "./program-fixtures.mjs";

// SDK releases from before 3.5 go into Unity 2019 projects only.
const PACKAGES = {
  "com.ziruro.base": { "3.4.0": {}, "3.4.2": {} },
  "com.ziruro.worlds": {
    "3.4.0": { vpmDependencies: { "com.ziruro.base": "3.4.0" } },
    "3.4.2": { vpmDependencies: { "com.ziruro.base": "3.4.2" } },
  },
};

let setup;
let browser;
let home;
let program;
let projects;
before(async () => {
  setup = await startSeededProgram({ id: "e2e.repository", name: "E2E Repository", packages: PACKAGES });
  ({ browser, home, program, projects } = setup);
  // What the program logs of each refusal, without a toast: the page shows its dialog.
  program.expectErrors(
    /^QUELB::commands: Following dependencies are not found: /,
    /^QUELB::commands: VPM package com\.ziruro\.\w+ not found$/,
  );
});
after(() => setup?.stop());

// The missing-packages dialog's list: each package's line, then its reason.
const missingItems = async (dialog) => (await dialog.getByRole("listitem").allInnerTexts()).map((text) => text.replace(/\n+/g, "\n"));

describe("a package no version of which suits the project's Unity", () => {
  it("is not found when a project is created from a template, with the versions offered and the Unity they are for", async () => {
    const { context, page, problems } = await openProgram(browser, program);
    await createFromWorldsTemplate(page, program, "Unsuited World");
    const dialog = page.getByRole("dialog").filter({ hasText: "Some packages are not found" });
    await dialog.waitFor();
    assert.deepEqual(await missingItems(dialog), [
      "com.ziruro.worlds version 3.x\nOffered by E2E Repository for Unity 2019, not for Unity 2022.3.22f1: 3.4.2, 3.4.0",
    ]);
    await dialog.getByRole("button", { name: "Close", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    // The project is there, its packages not.
    assert.equal(existsSync(join(projects, "Unsuited World", "Packages", "com.ziruro.worlds")), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("is not found when a 2019 project moves to Unity 2022, and the reason is in German there", async () => {
    const projectPath = seedProject(join(projects, "Old World"), { "com.ziruro.worlds": "3.4.2", "com.ziruro.base": "3.4.2" });
    write(join(projectPath, "ProjectSettings", "ProjectVersion.txt"), "m_EditorVersion: 2019.4.31f1\n");
    const { context, page, problems } = await openProgram(browser, program);
    answerNextDialog(home, fakeUnity(home));
    assert.equal(await invokeCommand(page, "environment_pick_unity"), "Successful");
    await invokeCommand(page, "environment_set_language", { language: "de" });
    await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(projectPath)}`);
    await page.getByRole("button", { name: "Projekt migrieren" }).first().click();
    await page.getByRole("dialog").getByRole("button", { name: "Direkt migrieren" }).click();
    const dialog = page.getByRole("dialog").filter({ hasText: "Einige Pakete wurden nicht gefunden" });
    await dialog.waitFor();
    const [item] = await missingItems(dialog);
    assert.match(
      item,
      /^com\.ziruro\.(worlds|base) version \*\nAngeboten von E2E Repository für Unity 2019, nicht für Unity 2022\.3\.22f1: 3\.4\.2, 3\.4\.0$/,
    );
    await dialog.getByRole("button", { name: "Schließen", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
