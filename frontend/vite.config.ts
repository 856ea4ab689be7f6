import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
// @ts-expect-error a plain script of the build, without types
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

export default defineConfig({
  plugins: [react(), tailwindcss(), licences()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  build: {
    // The program embeds this folder as its asset table.
    outDir: process.env.QUELB_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    // Served from memory over loopback: no source maps in the program.
    sourcemap: false,
    // The program's table compresses every file; the report would only repeat it.
    reportCompressedSize: false,
    // The entry chunk holds the UI runtime and the router: about 150 KB brotli.
    chunkSizeWarningLimit: 1024,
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
