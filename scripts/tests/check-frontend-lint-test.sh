#!/usr/bin/env bash
# Tests scripts/check-frontend-lint.sh in a scratch front end that holds the clone's ESLint and TypeScript settings
# (and its installed packages), the browser tests' harness, and planted components and browser tests: each breach of
# React's rules of hooks, and a promise left floating (a type-aware rule) in a component or a browser test, fails and
# is named; files that keep the rules pass.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-frontend-lint-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy/frontend/src" "$copy/frontend/e2e"
cp "$repo/frontend/eslint.config.js" "$repo/frontend/tsconfig.json" "$repo/frontend/package.json" "$copy/frontend/"
cp "$repo/frontend/e2e/tsconfig.json" "$repo"/frontend/e2e/{harness,running,repository-server}.mjs "$copy/frontend/e2e/"
ln -s "$repo/frontend/node_modules" "$copy/frontend/node_modules"
check="$repo/scripts/check-frontend-lint.sh"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

# planted file | its text (printf escapes) | pass or fail
rows=(
  'src/planted.tsx|import { useState } from "react";\nexport function Planted() {\n  const [n] = useState(0);\n  return <p>{n}</p>;\n}\n|pass'
  'src/planted.tsx|import { useState } from "react";\nexport function Planted({ on }: { on: boolean }) {\n  if (on) useState(0);\n  return null;\n}\n|fail'
  'src/planted.tsx|import { useState } from "react";\nexport function planted() {\n  const [n] = useState(0);\n  return n;\n}\n|fail'
  'src/planted.tsx|import { useEffect } from "react";\nexport function Planted({ value }: { value: number }) {\n  useEffect(() => {\n    console.log(value);\n  }, []);\n  return null;\n}\n|fail'
  'src/planted.tsx|import { useEffect } from "react";\nexport function Planted({ value }: { value: number }) {\n  useEffect(() => {\n    console.log(value);\n  }, [value]);\n  return null;\n}\n|pass'
  'src/planted.ts|export function later(): Promise<number> {\n  return Promise.resolve(1);\n}\nexport function start(): void {\n  later();\n}\n|fail'
  'src/planted.ts|export function later(): Promise<number> {\n  return Promise.resolve(1);\n}\nexport function start(): void {\n  void later();\n}\n|pass'
  'e2e/planted.test.mjs|import { it } from "node:test";\nimport { launchBrowser } from "./harness.mjs";\nit("opens a page", async () => {\n  const browser = await launchBrowser();\n  const page = await browser.newPage();\n  page.goto("about:blank");\n  await browser.close();\n});\n|fail'
  'e2e/planted.test.mjs|import { after, before, it } from "node:test";\nimport { launchBrowser, openProgram, startProgram } from "./harness.mjs";\nlet browser;\nlet program;\nbefore(async () => {\n  browser = await launchBrowser();\n  program = await startProgram();\n});\nafter(async () => {\n  await program?.stop();\n  await browser?.close();\n});\nit("saves", async () => {\n  const { page } = await openProgram(browser, program);\n  page.getByRole("button", { name: "Save" }).click();\n});\n|fail'
  'e2e/planted.test.mjs|import { after, before, describe, it } from "node:test";\nimport { launchBrowser, openProgram, startProgram } from "./harness.mjs";\nlet browser;\nlet program;\nbefore(async () => {\n  browser = await launchBrowser();\n  program = await startProgram();\n});\nafter(async () => {\n  await program?.stop();\n  await browser?.close();\n});\ndescribe("the page", () => {\n  it("saves", async () => {\n    const { page } = await openProgram(browser, program);\n    await page.getByRole("button", { name: "Save" }).click();\n  });\n});\n|pass'
)
plant_rows "$copy/frontend" "${rows[@]}"
if out=$("$check" "$copy" src e2e 2>&1); then fail "the planted faults pass: $out"; fi
named() { grep -qx "$copy/frontend/$2" <<<"$1"; }
expect_named_rows "$out" named "${rows[@]}"
# The rule each breach of the hooks' rules is named by.
for rule in react-hooks/rules-of-hooks react-hooks/exhaustive-deps @typescript-eslint/no-floating-promises; do
  [[ $out == *"$rule"* ]] || fail "no finding names $rule: $out"
done

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-frontend-lint: all cases pass"
