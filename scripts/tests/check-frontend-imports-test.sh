#!/usr/bin/env bash
# Tests scripts/check-frontend-imports.mjs on a copy of frontend/src with bad
# imports planted: the clean copy passes, each planted import against the
# direction fails and names its file, what the layers allow passes, and a
# circle fails wherever it runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-imports-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy/frontend"
cp -R "$repo/frontend/src" "$copy/frontend/src"
check="$repo/scripts/check-frontend-imports.mjs"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

if ! out=$("$check" "$copy" 2>&1); then fail "the clean copy: $out"; fi

# planted file | line written into it | pass or fail
rows=(
  'frontend/src/lib/planted.ts|import { Button } from "@/components/ui/button";|fail'
  'frontend/src/lib/planted.ts|import type { ButtonProps } from "@/components/ui/button";|fail'
  'frontend/src/lib/planted.ts|import "../components/ui/button";|fail'
  'frontend/src/lib/planted.ts|export { validateManageSearch } from "@/router";|fail'
  'frontend/src/lib/planted.ts|export const load = () => import("@/pages/log");|fail'
  'frontend/src/lib/planted.ts|import { cn } from "@/lib/cn";|pass'
  'frontend/src/lib/planted.ts|import en from "@/locales/en.json";|pass'
  'frontend/src/lib/planted.ts|import { useRouter } from "@tanstack/react-router";|pass'
  'frontend/src/components/planted.tsx|import { validateManageSearch } from "@/router";|fail'
  'frontend/src/components/planted.tsx|import { Page } from "@/pages/log";|fail'
  'frontend/src/components/planted.tsx|import { Button } from "@/components/ui/button";|pass'
  'frontend/src/components/planted.tsx|// import { validateManageSearch } from "@/router";|pass'
  "frontend/src/components/planted.tsx|export const text = 'from \"@/router\"';|pass"
  'frontend/src/components/project-dialogs/planted.tsx|import { cn } from "../../lib/cn";|pass'
  'frontend/src/pages/planted.tsx|import { Page } from "@/pages/log";|fail'
  'frontend/src/pages/setup/planted.tsx|import { Page } from "../log";|fail'
  'frontend/src/pages/planted.tsx|import { validateManageSearch } from "@/router";|fail'
  'frontend/src/pages/planted.tsx|import { OpenUnityButton } from "@/components/project-dialogs/OpenUnityButton";|pass'
  'frontend/src/lib/planted.ts|import "@/main";|fail'
  'frontend/src/planted.tsx|import { router } from "@/router";|fail'
)
# Every row planted at once, each in a file of its own: one run must name
# exactly the failing rows.
check_planted_rows "$check" "$copy" "${rows[@]}"

# Circles within one layer, where the direction allows every step: two files,
# a file and itself, and a planted file and one of the tree's own.
lib="$copy/frontend/src/lib"
printf 'import { b } from "./planted-b";\nexport const a = () => b;\n' >"$lib/planted-a.ts"
printf 'import { a } from "@/lib/planted-a";\nexport const b = () => a;\n' >"$lib/planted-b.ts"
if out=$("$check" "$copy" 2>&1) || [[ $out != *"import circle"*"lib/planted-a.ts:1"*"lib/planted-b.ts:1"* ]]; then
  fail "a circle of two files: $out"
fi
rm "$lib/planted-a.ts" "$lib/planted-b.ts"
printf 'export const self = 1;\nexport * from "./planted-self";\n' >"$lib/planted-self.ts"
if out=$("$check" "$copy" 2>&1) || [[ $out != *"import circle"*"lib/planted-self.ts:2"* ]]; then
  fail "a file importing itself: $out"
fi
rm "$lib/planted-self.ts"
printf 'import { cn } from "@/lib/cn";\nexport const c = cn;\n' >"$lib/planted-c.ts"
printf 'import "@/lib/planted-c";\n' >>"$lib/cn.ts"
if out=$("$check" "$copy" 2>&1) || [[ $out != *"import circle"*"lib/cn.ts:"*"lib/planted-c.ts:1"* ]]; then
  fail "a circle through the tree's own file: $out"
fi

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-frontend-imports: all cases pass"
