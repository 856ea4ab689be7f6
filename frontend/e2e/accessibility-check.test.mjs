// The accessibility check itself (accessibility.mjs) on small planted pages: a fault fails it, naming the rule and
// the element; a page without one, a fault outside the part checked, and a part still fading in that is sound once
// shown pass.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { expectAccessible } from "./accessibility.mjs";
import { launchBrowser } from "./harness.mjs";

// Its buttons as large as axe asks a target to be.
const page = (body) =>
  `<!doctype html><html lang="en"><head><title>Planted</title><style>button { min-width: 32px; min-height: 32px; margin: 8px }</style></head><body><main>${body}</main></body></html>`;
const NAMED = `<h1>Settings</h1><button type="button">Save</button>`;
const UNNAMED = `<button type="button" id="unnamed"><svg aria-hidden="true" width="16" height="16"></svg></button>`;
const FAINT = `<p id="faint" style="color: #b0b0b0; background: #ffffff">Faint words</p>`;
// Sound once whole; a fifth as opaque while it begins to fade in, the grey would be far too faint.
const FADING = `<style>@keyframes fade-in { from { opacity: 0.2 } to { opacity: 1 } }</style>
  <div role="dialog" aria-label="Fading" id="fading" style="animation: fade-in 1.5s linear">
    <p style="color: #595959; background: #ffffff">Grey words</p>
  </div>`;

// what | the page's body | the part checked (a selector), or the whole page | the rules and elements named, or none
const ROWS = [
  ["a page without a fault", NAMED, null, []],
  ["a button without a name", NAMED + UNNAMED, null, [["button-name", "#unnamed"]]],
  ["words with too little contrast", NAMED + FAINT, null, [["color-contrast", "#faint"]]],
  [
    "both",
    UNNAMED + FAINT,
    null,
    [
      ["button-name", "#unnamed"],
      ["color-contrast", "#faint"],
    ],
  ],
  ["a fault outside the part checked", `<div id="part">${NAMED}</div>${UNNAMED}`, "#part", []],
  ["a fault inside the part checked", `<div id="part">${UNNAMED}</div>${NAMED}`, "#part", [["button-name", "#unnamed"]]],
  ["a dialog fading in", FADING, "#fading", []],
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("the accessibility check", () => {
  for (const [what, body, part, faults] of ROWS) {
    it(`${faults.length === 0 ? "passes" : "fails on"} ${what}`, async () => {
      const tab = await browser.newPage();
      try {
        await tab.setContent(page(body));
        const checked = expectAccessible(tab, what, part ? { within: tab.locator(part) } : {});
        if (faults.length === 0) {
          await checked;
          return;
        }
        const error = await checked.then(
          () => assert.fail(`the check passed ${what}`),
          (e) => e,
        );
        assert.match(error.message, new RegExp(`^${what} breaks ${faults.length} accessibility rules?:`));
        for (const [rule, element] of faults) {
          assert.match(error.message, new RegExp(`^- ${rule} \\(`, "m"), `the rule ${rule} is named`);
          assert.match(error.message, new RegExp(`^ +at ${element}: `, "m"), `the element ${element} is named`);
        }
      } finally {
        await tab.close();
      }
    });
  }
});
