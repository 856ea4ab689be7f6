import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { collectLicences } from "./scripts/licenses.mjs";

// The licences page's list, collected from what is installed when the page is built.
function licences(): Plugin {
  const id = "virtual:licenses";
  return {
    name: "quelb-licences",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (resolved) =>
      resolved === `\0${id}` ? `export default ${JSON.stringify(collectLicences(fileURLToPath(new URL(".", import.meta.url))))};` : null,
  };
}

// What the program opens on comes in as few files as can be: the entry with
// everything it imports, then the start page with everything it imports that
// the entry has not. The project list is the usual start page; the set-up
// pages are the first run's, and go together since the wizard goes through
// them in turn. Everything else is split by the bundler as it finds best.
const startPages = {
  projects: /[\\/]src[\\/]pages[\\/]projects\.tsx$/,
  setup: /[\\/]src[\\/]pages[\\/]setup[\\/][^\\/]+\.tsx$/,
};
const startPageModules = new Map<string, string>();

// Finds the modules of each start page once the module graph is known, before
// the chunks are made.
function startPageGraph(): Plugin {
  return {
    name: "quelb-start-pages",
    apply: "build",
    buildEnd() {
      const entry = [...this.getModuleIds()].find((id) => /[\\/]src[\\/]main\.tsx$/.test(id));
      const reach = (roots: string[]) => {
        const seen = new Set<string>();
        const stack = [...roots];
        while (stack.length > 0) {
          const id = stack.pop()!;
          if (seen.has(id)) continue;
          seen.add(id);
          stack.push(...(this.getModuleInfo(id)?.importedIds ?? []));
        }
        return seen;
      };
      const initial = reach(entry ? [entry] : []);
      for (const [name, page] of Object.entries(startPages)) {
        for (const id of reach([...this.getModuleIds()].filter((id) => page.test(id)))) {
          if (!initial.has(id) && !startPageModules.has(id)) startPageModules.set(id, name);
        }
      }
    },
  };
}

// The project list, where the program usually opens, can be asked for with the
// entry instead of once the entry has run and the router has matched the
// address. The document notes its files in a comment that names the page's
// path; the program's server, which knows the path it answers, opens the
// comment into module preloads (app/server/document.hpp), and a plain static
// server hands it on as a comment.
function startPagePreload(): Plugin {
  return {
    name: "quelb-start-page-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        const links = Object.values(context.bundle ?? {})
          .filter((output) => output.type === "chunk" && output.name === "projects")
          .map((chunk) => `<link rel="modulepreload" crossorigin href="/${chunk.fileName}">`);
        return html.replace("</head>", `  <!--preload /projects ${links.join("")}-->\n  </head>`);
      },
    },
  };
}

// Every dynamic import in the page's own code goes through the connection's
// loadCode (src/lib/connection.ts), which lets code load only from the program
// that signed the page in, and never has the router reload the page: written
// into the source before anything else reads it, so that Vite's own preloads
// of a chunk's files are inside the wrapper too, and no import is forgotten.
function codeGate(): Plugin {
  const source = fileURLToPath(new URL("./src/", import.meta.url));
  const gate = fileURLToPath(new URL("./src/lib/connection.ts", import.meta.url));
  return {
    name: "quelb-code-gate",
    apply: "build",
    enforce: "pre",
    transform(code, id) {
      const lang = /\.(tsx?|jsx?)$/.exec(id)?.[1] as "ts" | "tsx" | "js" | "jsx" | undefined;
      if (!lang || !id.startsWith(source) || id === gate || !code.includes("import(")) return null;
      const imports: { start: number; end: number }[] = [];
      const visit = (node: unknown): void => {
        if (Array.isArray(node)) return node.forEach(visit);
        if (typeof node !== "object" || node === null) return;
        const { type, start, end } = node as { type?: unknown; start: number; end: number };
        if (type === "ImportExpression") imports.push({ start, end });
        for (const [key, value] of Object.entries(node)) if (key !== "parent") visit(value);
      };
      visit(this.parse(code, { lang }));
      if (imports.length === 0) return null;
      // The byte counts of the parser and the string's agree only for text
      // like this source's; anything else must fail the build, not shift a cut.
      let out = code;
      for (const { start, end } of imports.sort((a, b) => b.start - a.start)) {
        const expression = out.slice(start, end);
        if (!/^import\s*\(/.test(expression) || !expression.endsWith(")")) throw new Error(`${id}: cannot wrap ${expression}`);
        out = `${out.slice(0, start)}__quelbLoadCode(() => ${expression})${out.slice(end)}`;
      }
      return { code: `import { loadCode as __quelbLoadCode } from "@/lib/connection";\n${out}`, map: null };
    },
  };
}

function chunkGroups() {
  return [
    // Everything the entry imports, in the entry: the page starts with one
    // script to fetch and compile, not twenty small ones.
    { name: "index", tags: ["$initial" as const], priority: 30 },
    ...Object.keys(startPages).map((name) => ({
      name,
      test: (id: string) => startPageModules.get(id) === name,
      priority: 20,
    })),
  ];
}

export default defineConfig({
  plugins: [codeGate(), react(), tailwindcss(), licences(), startPageGraph(), startPagePreload()],
  resolve: {
    alias: {
      "@": fileURLToPath(new URL("./src", import.meta.url)),
      // The router's store asks for the shim that brings the external-store hook
      // to React releases without it; this React has it.
      "use-sync-external-store/shim/with-selector": "use-sync-external-store/with-selector",
    },
  },
  build: {
    // The program embeds this folder as its asset table.
    outDir: process.env.QUELB_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    // Served from memory over loopback: no source maps in the program.
    sourcemap: false,
    // The program's table compresses every file; the report would only repeat it.
    reportCompressedSize: false,
    // The entry chunk holds the UI runtime and the router: about 130 KB brotli.
    chunkSizeWarningLimit: 1024,
    // The program's window and the browsers that open it know module preloads.
    modulePreload: { polyfill: false },
    rolldownOptions: { output: { codeSplitting: { groups: chunkGroups() } } },
  },
  test: {
    environment: "jsdom",
    env: { TZ: "Asia/Tokyo" },
    // Guards against a hang, never verdicts on speed: CI may run the tests on a machine so busy that
    // a test taking a second alone takes tens of seconds. What a test waits for, it waits for as an
    // event (tests/setup.ts gives the waits of the testing library their own, shorter guard).
    testTimeout: 120_000,
    hookTimeout: 120_000,
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    reporters: ["default", "./tests/summary-reporter.ts"],
  },
});
