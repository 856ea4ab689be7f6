#!/usr/bin/env bash
# Tests scripts/check-frontend-format.sh in a scratch tree that holds the front end's Prettier settings and planted
# files: each planted file laid out otherwise than Prettier writes it fails and is named, one as it writes it passes,
# and so do the files .prettierignore names.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-frontend-format-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy/frontend"
cp "$repo/frontend/.prettierrc.json" "$copy/frontend/"
# The permanent part of the ignore list: what stands before the list of files still waiting to be formatted.
sed '/^# The files that keep their older layout/,$d' "$repo/frontend/.prettierignore" >"$copy/frontend/.prettierignore"
check="$repo/scripts/check-frontend-format.sh"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

long="export const text = \"$(printf 'x%.0s' {1..140})\";"
# planted file | its text (printf escapes) | pass or fail
rows=(
  'frontend/src/lib/planted.ts|export const a = { b: 1 };\n|pass'
  'frontend/src/lib/planted.ts|export const a = {b:1};\n|fail'
  "frontend/src/lib/planted.ts|$long\n|fail"
  'frontend/src/components/planted.tsx|export const A = () => <div className="x">y</div>;\n|pass'
  "frontend/src/components/planted.tsx|export const A = () => <div className='x'>y</div>;\n|fail"
  'frontend/e2e/planted.test.mjs|const x = "a"\nexport default x;\n|fail'
  'frontend/src/planted.css|a {\n  color: red;\n}\n|pass'
  'frontend/src/planted.css|a{color:red}\n|fail'
  'frontend/src/lib/generated/planted.ts|export const  a=1\n|pass'
  'frontend/src/locales/planted.json|{"a":1}\n|pass'
)
plant_rows "$copy" "${rows[@]}"
if out=$("$check" "$copy" 2>&1); then fail "the planted faults pass: $out"; fi
named() { grep -qx "  ${2#frontend/}" <<<"$1"; }
expect_named_rows "$out" named "${rows[@]}"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-frontend-format: all cases pass"
