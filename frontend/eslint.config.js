// ESLint over the front end, run by `make test` as frontend_lint (`npx eslint .` in frontend/, no warning allowed).
// The TypeScript sources are checked with their types (typescript-eslint's type-aware rules, through tsconfig.json);
// the browser tests and the build's scripts are plain JavaScript for Node, the browser tests also read with the types
// TypeScript infers for them. A rule that is wrong for this code is switched off below with the reason.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  // Written by the build from the command table, never by hand.
  { ignores: ["dist/", "node_modules/", "src/lib/generated/"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
      globals: { ...globals.browser },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // The command client rejects with the program's CommandError record, which callers read by its fields.
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // `BackupFormat | string` and `Promise<unknown> | unknown` name for the reader what is expected.
      "@typescript-eslint/no-redundant-type-constituents": "off",
      // String() of what comes from outside (a placeholder's value, the address's search) is what is meant.
      "@typescript-eslint/no-base-to-string": "off",
    },
  },
  {
    files: ["tests/**/*.{ts,tsx}"],
    rules: {
      // Stand-ins of async commands and act()'s callbacks are async by contract, awaiting or not.
      "@typescript-eslint/require-await": "off",
    },
  },
  {
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    // The browser tests hand functions to the page (page.evaluate), which run there.
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    // `const { left: _, ...rest } = value` takes a member out.
    rules: { "no-unused-vars": ["error", { ignoreRestSiblings: true }] },
  },
  {
    // The browser tests are plain JavaScript, read with the types TypeScript infers for them and for Playwright and
    // Node (e2e/tsconfig.json), for the rules about promises: a step of a test not awaited runs on past the test's
    // end, and the test passes or hangs without it.
    files: ["e2e/**/*.mjs"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      "@typescript-eslint/no-floating-promises": [
        "error",
        // node:test runs the tests and suites these declare, and reports their failures itself.
        { allowForKnownSafeCalls: [{ from: "package", package: "node:test", name: ["describe", "it", "suite", "test"] }] },
      ],
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
    },
  },
);
