#!/usr/bin/env bash
# Tests scripts/check-cpp-tidy.mjs in a scratch clone built with CMake and ninja as the real one is: each planted
# fault (a use after move, a needless copy, a definition in a header, a source that does not compile), in a source,
# a header or a test source compiled in a unity batch, fails and is named at its own file; code that keeps the
# checks passes, and so do a finding its line waives with a reason and one outside our folders. A header's finding
# is named once, however many units include it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-cpp-tidy-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TIDY_CACHE="$work/cache"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"
# shellcheck source=tidy-scratch.sh
source "$repo/scripts/tests/tidy-scratch.sh"
copy="$work/tree"
tidy_tree "$copy"
tidy_build "$copy"
if ! out=$(tidy_check "$copy"); then fail "the clean tree: $out"; fi

moved='#include <string>\n#include <utility>\nint NAME(std::string s) {\n  std::string t = std::move(s);\n  return static_cast<int>(s.size() + t.size());\n}\n'
copied='#include <string>\n#include <vector>\nint NAME(const std::vector<std::string>& v) {\n  int n = 0;\n  for (const std::string s : v) n += static_cast<int>(s.size());\n  return n;\n}\n'
waived='#include <string>\n#include <utility>\nint NAME(std::string s) {\n  std::string t = std::move(s);\n  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from string is empty and its size is what is asked\n  return static_cast<int>(s.size() + t.size());\n}\n'
clean='#include <string>\n#include <utility>\nint NAME(std::string s) {\n  std::string t = std::move(s);\n  return static_cast<int>(t.size());\n}\n'
# planted file | its text (printf escapes; NAME becomes a name of its own) | pass or fail
rows=(
  "base/planted.cpp|$moved|fail"
  "base/planted.cpp|$clean|pass"
  "app/planted.cpp|$copied|fail"
  "base/tests/planted_test.cpp|$moved|fail"
  "app/tests/planted_test.cpp|$clean|pass"
  "core/planted.cpp|$moved|fail"
  "base/planted.cpp|$waived|pass"
  'base/planted.hpp|#pragma once\nint planted_in_header() { return 1; }\n|fail'
  'app/planted.cpp|int planted_broken() { return not_declared_anywhere; }\n|fail'
  "frontend/planted.cpp|$moved|pass"
)
for i in "${!rows[@]}"; do rows[i]=${rows[i]//NAME/planted_function_$i}; done
plant_rows "$copy" "${rows[@]}"
# The planted header, included by a source and by a test source.
for f in base/headers.cpp base/tests/headers_test.cpp; do
  printf '#include "%s"\n' "$(cd "$copy" && ls base/planted*.hpp)" >"$copy/$f"
done
tidy_build "$copy"
if out=$(tidy_check "$copy"); then fail "the planted faults pass: $out"; fi
named() { grep -q "^$2:[0-9]*:[0-9]*: " <<<"$1"; }
expect_named_rows "$out" named "${rows[@]}"
for check in bugprone-use-after-move performance-for-range-copy misc-definitions-in-headers clang-diagnostic-error; do
  [[ $out == *"[$check]"* ]] || fail "no finding names $check: $out"
done
header=$(cd "$copy" && ls base/planted*.hpp)
[[ $(grep "^$header:" <<<"$out" | grep -vc ": note: ") -eq 1 ]] || fail "$header's finding is not named once: $out"
[[ $out != *"/Unity/"* ]] || fail "a finding is named at a unity batch, not at its test source: $out"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-cpp-tidy: all cases pass"
