// The accessibility check of the browser tests: axe-core's rules of WCAG 2.x (levels A and AA), run in the page on
// what it shows now, the whole document or one part of it (a dialog).
import { createRequire } from "node:module";

const axeSource = createRequire(import.meta.url)("axe-core").source;

const RULES = { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] } };

// Fails, naming each rule broken and each element that breaks it, unless what `page` shows (or `within`, a
// locator) passes axe's rules. `what` names it in the failure ("the settings page", "the add-repository dialog").
// Waits first for the animations that end (a dialog fading in is half transparent and would fail on contrast).
export async function expectAccessible(page, what, { within } = {}) {
  const target = within ?? page.locator("body");
  await target.evaluate(async (element) => {
    const ending = element.getAnimations({ subtree: true }).filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
  });
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const violations = await target.evaluate((element, rules) => window.axe.run(element, rules).then((r) => r.violations), RULES);
  if (violations.length === 0) return;
  const lines = violations.flatMap((v) => [
    `- ${v.id} (${v.impact}): ${v.help} (${v.helpUrl})`,
    ...v.nodes.map((n) => `    at ${n.target.join(" ")}: ${n.html.slice(0, 160)}\n      ${n.failureSummary.replaceAll("\n", "\n      ")}`),
  ]);
  throw new Error(`${what} breaks ${violations.length} accessibility rule${violations.length === 1 ? "" : "s"}:\n${lines.join("\n")}`);
}
