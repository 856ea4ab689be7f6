// The light and the dark theme as the window shows them: the dark colours
// whether the theme is chosen or followed from the system, and warning texts
// readable on every background they are drawn on.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openProgram, ownProblems, startProgram } from "./harness.mjs";

let browser;
let folder;
before(async () => {
  browser = await launchBrowser();
  folder = mkdtempSync(join(tmpdir(), "quelb-e2e-themes-"));
});
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

// Each way the window comes to a theme: the theme stored, and the system's
// preference the browser reports.
const WAYS = [
  ["light, chosen", "light", "dark", "light"],
  ["dark, chosen", "dark", "light", "dark"],
  ["light, followed from the system", "system", "light", "light"],
  ["dark, followed from the system", "system", "dark", "dark"],
];

// The theme's colours, as the stylesheet gives them.
const COLOURS = {
  light: {
    background: "#fff",
    foreground: "#2e2e38",
    card: "#fff",
    "card-foreground": "#505062",
    popover: "#fff",
    "popover-foreground": "#2e2e38",
    primary: "#303036",
    "primary-foreground": "#fafafa",
    secondary: "#f4f4f5",
    "secondary-foreground": "#18181b",
    muted: "#f4f4f5",
    "muted-foreground": "oklch(55.6% 0 0)",
    accent: "#f4f4f5",
    "accent-foreground": "#484851",
    info: "#1565c0",
    "info-foreground": "#f8fafc",
    success: "#2e7d32",
    "success-foreground": "#f8fafc",
    warning: "#edce00",
    "warning-foreground": "#1e1e24",
    destructive: "#c62828",
    "destructive-foreground": "#fafafa",
    border: "#e4e4e7",
    input: "#e4e4e7",
    ring: "#18181b",
    "background-start": "#d6dbdc",
    "background-end": "#fff",
  },
  dark: {
    background: "#1e1e24",
    foreground: "#d5d5dd",
    card: "#1e1e24",
    "card-foreground": "#d5d5dd",
    popover: "#1e1e24",
    "popover-foreground": "#d5d5dd",
    primary: "#d5d5dd",
    "primary-foreground": "#242429",
    secondary: "#2f2f32",
    "secondary-foreground": "#d5d5dd",
    muted: "#2f2f32",
    "muted-foreground": "oklch(70.8% 0 0)",
    accent: "#2f2f32",
    "accent-foreground": "#d5d5dd",
    info: "#2094f3",
    "info-foreground": "#dbe6f0",
    success: "#4cae4f",
    "success-foreground": "#dbe6f0",
    warning: "#edce00",
    "warning-foreground": "#1e1e24",
    destructive: "#ef4444",
    "destructive-foreground": "#d5d5dd",
    border: "#2f2f32",
    input: "#2f2f32",
    ring: "#d4d4d8",
    "background-start": "#080808",
    "background-end": "#292423",
  },
};

// The log with a warning among its entries: the page draws warning texts in
// its rows and its level filter.
function writeLog() {
  const file = join(folder, "log.json");
  const entry = (second, level, message) => ({
    time: `2026-01-01T00:00:0${second}.000001Z`,
    level,
    target: "QUELB::x",
    message,
    gui_toast: null,
    id: `harness-${second}`,
  });
  writeFileSync(
    file,
    JSON.stringify([entry(1, "Info", "an info entry"), entry(2, "Warn", "a warning entry"), entry(3, "Info", "another info entry")]),
  );
  return file;
}

async function openLog(theme, colorScheme) {
  const program = await startProgram(["--theme", theme, "--answer", `util_get_log_entries=${writeLog()}`]);
  const opened = await openProgram(browser, program, { colorScheme, viewport: { width: 1280, height: 800 } });
  await opened.page.goto(`${program.origin}/log/`);
  await opened.page.getByRole("row").filter({ hasText: "a warning entry" }).waitFor();
  return { program, ...opened };
}

describe("the themes", () => {
  for (const [way, theme, colorScheme, shown] of WAYS) {
    it(`gives the ${way} its colours`, async () => {
      const { program, context, page, problems } = await openLog(theme, colorScheme);
      try {
        // Compared as painted: the build may write a colour another way.
        const [colours, expected] = await page.evaluate((expected) => {
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = 1;
          const context = canvas.getContext("2d", { willReadFrequently: true });
          const painted = (colour) => {
            context.clearRect(0, 0, 1, 1);
            // A colour the canvas cannot read leaves nothing painted.
            context.fillStyle = "transparent";
            context.fillStyle = colour;
            context.fillRect(0, 0, 1, 1);
            return context.getImageData(0, 0, 1, 1).data.join(",");
          };
          const root = getComputedStyle(document.documentElement);
          const names = Object.keys(expected);
          return [
            Object.fromEntries(names.map((name) => [name, painted(root.getPropertyValue(`--${name}`))])),
            Object.fromEntries(names.map((name) => [name, painted(expected[name])])),
          ];
        }, COLOURS[shown]);
        assert.deepEqual(colours, expected);
        // The page itself is drawn in them.
        const card = await page.getByRole("table").evaluate((table) => getComputedStyle(table.closest(".bg-card")).backgroundColor);
        assert.equal(card, shown === "dark" ? "rgb(30, 30, 36)" : "rgb(255, 255, 255)");
        assert.deepEqual(ownProblems(problems), []);
      } finally {
        await context.close();
        await program.stop();
      }
    });
  }
});

// The contrast of a text colour over a background as WCAG 2 defines it, from
// colours as the page computes them (any CSS colour: each is painted on a
// canvas, over the backgrounds beneath it, and read back in sRGB).
function contrastsInPage(targets) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const paint = (colours) => {
    context.clearRect(0, 0, 1, 1);
    for (const colour of colours) {
      context.fillStyle = colour;
      context.fillRect(0, 0, 1, 1);
    }
    return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  // The backgrounds beneath an element, bottom first, and the opacity it is drawn with.
  const beneath = (element) => {
    const colours = [];
    let opacity = 1;
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      colours.unshift(style.backgroundColor);
      opacity *= Number(style.opacity);
    }
    return { colours: ["#fff", ...colours], opacity };
  };
  return targets.map((element) => {
    const { colours, opacity } = beneath(element);
    const background = paint(colours);
    context.globalAlpha = opacity;
    const text = paint([`rgb(${background.join(",")})`, getComputedStyle(element).color]);
    context.globalAlpha = 1;
    const [light, dark] = [luminance(background), luminance(text)].sort((a, b) => b - a);
    return { text: element.textContent.trim().slice(0, 40), ratio: (light + 0.05) / (dark + 0.05) };
  });
}

// Every warning text the page shows now.
const warningTexts = (page) =>
  page.evaluate(
    `(${contrastsInPage})([...document.querySelectorAll(".text-warning")].filter((e) => e.textContent.trim() !== "" && e.checkVisibility()))`,
  );

// A warning text over each background a warning is drawn on: the page, cards,
// menus, the greys of striped rows, hovered items and muted areas, and a
// warning's own tint over a card.
const SURFACES = [
  "var(--background)",
  "var(--card)",
  "var(--popover)",
  "var(--secondary)",
  "var(--accent)",
  "var(--muted)",
  "color-mix(in oklab, var(--warning) 10%, var(--card))",
];
function probeSurfaces(measure, surfaces) {
  const probes = surfaces.map((surface) => {
    const box = document.createElement("div");
    box.style.background = surface;
    const text = document.createElement("span");
    text.className = "text-warning";
    text.textContent = `warning on ${surface}`;
    box.append(text);
    document.body.append(box);
    return text;
  });
  const results = measure(probes);
  for (const probe of probes) probe.parentElement.remove();
  return results;
}
const warningOnSurfaces = (page) => page.evaluate(`(${probeSurfaces})(${contrastsInPage}, ${JSON.stringify(SURFACES)})`);

describe("warning texts", () => {
  for (const [way, theme, colorScheme] of WAYS) {
    it(`are readable, at 4.5:1 or more, in the ${way}`, async (t) => {
      const { program, context, page } = await openLog(theme, colorScheme);
      try {
        const measured = [...(await warningTexts(page))];
        // The level filter names the warnings in their colour, also while hovered.
        await page.getByRole("button", { name: "Logs Level Filter" }).click();
        const item = page.getByRole("menuitemcheckbox", { name: "Warn" });
        await item.hover();
        await page.locator('[role="menuitemcheckbox"][data-highlighted]', { hasText: "Warn" }).waitFor();
        measured.push(...(await warningTexts(page)), ...(await warningOnSurfaces(page)));
        assert.ok(measured.length >= 2 + SURFACES.length, JSON.stringify(measured));
        const lowest = measured.reduce((a, b) => (b.ratio < a.ratio ? b : a));
        t.diagnostic(`lowest contrast ${lowest.ratio.toFixed(2)}:1, "${lowest.text}"`);
        const poor = measured.filter((m) => m.ratio < 4.5);
        assert.deepEqual(poor, [], `contrast below 4.5:1: ${JSON.stringify(poor)}`);
      } finally {
        await context.close();
        await program.stop();
      }
    });
  }
});
