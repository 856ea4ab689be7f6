// The picture of the project page that the README shows, taken from the real
// program as a user sees it: a project with packages from a repository, at the
// window's usual size. A test run writes it into the folder QUELB_PICTURES
// names (the build folder's "pictures", as ctest runs it) and leaves the
// clone as it found it; `make pictures` names docs/, where the README's copy
// is written again when the page itself changed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openProgram } from "./harness.mjs";
import { decodePng } from "./png.mjs";
import { seedProject, startSeededProgram } from "./program-fixtures.mjs";

const repositoryRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const PICTURE = "docs/project-page.png";
const pictures = process.env.QUELB_PICTURES ?? join(repositoryRoot, "build", "pictures");
// The home is a temporary folder of a random name; the picture shows a stable one.
const SHOWN_FOLDER = "/home/user/QUELB/Projects";

const described = (displayName, description, more = {}) => ({ displayName, description, ...more });
// A repository as a creator of avatar and world tools might publish it.
const PACKAGES = {
  "com.ziruro.base": {
    "3.5.0": described("ZIRuro SDK - Base", "Base of the ZIRuro SDK"),
    "3.6.0": described("ZIRuro SDK - Base", "Base of the ZIRuro SDK"),
  },
  "com.ziruro.worlds": {
    "3.5.0": described("ZIRuro SDK - Worlds", "Build worlds for ZIRuro", { vpmDependencies: { "com.ziruro.base": "3.5.0" } }),
    "3.6.0": described("ZIRuro SDK - Worlds", "Build worlds for ZIRuro", { vpmDependencies: { "com.ziruro.base": "3.6.0" } }),
  },
  "dev.kelvoran.audio-reactive": {
    "1.2.0": described("Audio Reactive Lights", "Lights and materials that follow the music"),
    "1.3.0-beta.2": described("Audio Reactive Lights", "Lights and materials that follow the music"),
  },
  "dev.kelvoran.mirror-tools": { "2.0.1": described("Mirror Tools", "Mirrors with quality presets and a toggle") },
  "dev.kelvoran.portal-kit": {
    "0.9.0": described("Portal Kit", "Seamless portals between rooms of a world"),
    "1.0.0": described("Portal Kit", "Seamless portals between rooms of a world"),
  },
  "net.studio-ame.video-player": { "4.1.0": described("Shared Video Player", "A synchronised video player for worlds") },
  "net.studio-ame.toon-shader": { "5.4.2": described("Ame Toon Shader", "A toon shader for avatars and worlds") },
};

function differingPixels(a, b) {
  if (a.width !== b.width || a.height !== b.height || a.channels !== b.channels) return Infinity;
  let count = 0;
  for (let i = 0; i < a.pixels.length; i += a.channels) {
    for (let k = 0; k < a.channels; k++) {
      if (a.pixels[i + k] !== b.pixels[i + k]) {
        count++;
        break;
      }
    }
  }
  return count;
}

let setup;
let browser;
let program;
let projects;
before(async () => {
  setup = await startSeededProgram({ id: "dev.kelvoran.listing", name: "Kelvoran Listing", packages: PACKAGES });
  ({ browser, program, projects } = setup);
});
after(() => setup?.stop());

describe("the README's picture", () => {
  it("shows the project page of the real program", async () => {
    const installed = {
      "com.ziruro.worlds": "3.5.0",
      "com.ziruro.base": "3.5.0",
      "dev.kelvoran.portal-kit": "0.9.0",
      "net.studio-ame.video-player": "4.1.0",
    };
    const projectPath = seedProject(join(projects, "My World"), installed);
    for (const [name, version] of Object.entries(installed)) {
      writeFileSync(join(projectPath, "Packages", name, "package.json"), JSON.stringify({ name, version, ...PACKAGES[name][version] }));
    }
    const { context, page, problems } = await openProgram(browser, program, { viewport: { width: 1300, height: 800 } });
    await page.goto(`${program.origin}/projects/manage/?projectPath=${encodeURIComponent(projectPath)}`);
    for (const versions of Object.values(PACKAGES)) {
      await page.getByText(Object.values(versions)[0].displayName, { exact: true }).first().waitFor();
    }
    await page.getByText(projectPath, { exact: true }).evaluate(
      (element, [from, to]) => {
        element.textContent = element.textContent.replace(from, to);
      },
      [projects, SHOWN_FOLDER],
    );
    // Nothing moving: no caret, no animation half-way.
    await page.evaluate(() => document.activeElement?.blur());
    const picture = await page.screenshot({ animations: "disabled", caret: "hide" });
    // A few pixels of a scroll bar fading differ from run to run; the picture is
    // written again only when the page itself changed.
    const tracked = join(repositoryRoot, PICTURE);
    const trackedBefore = existsSync(tracked) ? readFileSync(tracked) : null;
    mkdirSync(pictures, { recursive: true });
    const path = join(pictures, "project-page.png");
    if (!existsSync(path) || differingPixels(decodePng(readFileSync(path)), decodePng(picture)) > 500) writeFileSync(path, picture);
    if (resolve(pictures) !== resolve(dirname(tracked))) {
      const trackedAfter = existsSync(tracked) ? readFileSync(tracked) : null;
      assert.ok(trackedBefore === trackedAfter || trackedBefore?.equals(trackedAfter), `a test run changed ${PICTURE}`);
    }
    assert.deepEqual(problems, []);
    assert.ok(readFileSync(join(repositoryRoot, "README.md"), "utf8").includes(`](${PICTURE})`), `the README shows ${PICTURE}`);
    await context.close();
  });
});
