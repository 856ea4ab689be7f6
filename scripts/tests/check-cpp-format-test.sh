#!/usr/bin/env bash
# Tests scripts/check-cpp-format.sh in a scratch tree that holds the clone's .clang-format and planted files: each
# planted file laid out otherwise than clang-format writes it fails and is named, one as it writes it passes, and
# so do files outside the folders it covers and files .clang-format-ignore names.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-cpp-format-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy"
cp "$repo/.clang-format" "$copy/"
check="$repo/scripts/check-cpp-format.sh"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

if ! out=$("$check" "$copy" 2>&1); then fail "the empty tree: $out"; fi

# planted file | its text (printf escapes) | pass or fail
rows=(
  'core/planted.cpp|int x = 1;\n|pass'
  'core/planted.cpp|int  x = 1;\n|fail'
  'base/planted.cpp|void f() {\n    g();\n}\n|fail'
  'app/planted.hpp|#pragma once\nnamespace a {\nint f() { return 1; }\n}  // namespace a\n|pass'
  'app/planted.hpp|namespace a {\nint f() { return 1; }\n}\n|fail'
  'bench/planted.cpp|#include <vector>\n#include <map>\n|fail'
  'bench/planted.cpp|#include <map>\n#include <vector>\n\n#include "base/log.hpp"\n|pass'
  'litedb/planted.h|int f(int a, int b);\n|pass'
  'fuzz/planted.c|int f(int a,int b);\n|fail'
  'core/json/tests/planted_test.cpp|int g(int k) {\n  switch (k) {\n    case 1: return 2;\n    default: return 0;\n  }\n}\n|pass'
  "core/json/tests/planted_test.cpp|const char* text = \"$(printf 'x%.0s' {1..120})\";\n|fail"
  'frontend/planted.cpp|int  x = 1;\n|pass'
  'core/planted.inc|int  x = 1;\n|pass'
)
# Every row planted at once, each in a file of its own: one run must name exactly the failing rows.
plant_rows "$copy" "${rows[@]}"
if out=$("$check" "$copy" 2>&1); then fail "the planted faults pass"; fi
# A file is named where clang-format differs, and again in the list of files.
named() { [[ $1 == *"$2:"*": error: code should be clang-formatted"*"  $2"* ]]; }
expect_named_rows "$out" named "${rows[@]}"

# A file named in .clang-format-ignore is passed over; the others are still checked.
rm -rf "${copy:?}"/{app,base,bench,core,fuzz,litedb,frontend}
mkdir -p "$copy/core" "$copy/base"
printf 'int  waived = 1;\n' >"$copy/core/waived.cpp"
printf 'int  named = 1;\n' >"$copy/base/named.cpp"
printf '# kept as they are\ncore/waived.cpp\n' >"$copy/.clang-format-ignore"
if out=$("$check" "$copy" 2>&1) || [[ $out != *"base/named.cpp"* || $out == *"core/waived.cpp"* ]]; then
  fail "a file in .clang-format-ignore beside one that is not: $out"
fi

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-cpp-format: all cases pass"
