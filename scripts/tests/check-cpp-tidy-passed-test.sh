#!/usr/bin/env bash
# Tests scripts/check-cpp-tidy.mjs --changed and --record (the units whose key is not in .clang-tidy-passed) in a
# scratch git clone built as the real one is. From a build whose keys were recorded, each kind of change that can
# bring a finding (a source, a header its includers read, a test source in its unity batch, a file git does not
# track, a compile flag a library gives the folders that use it, the template of a generated header, the checks
# themselves) must reach a unit that shows it; nothing changed and CI's -Werror check no unit. Nothing is recorded
# after a run with findings, and two branches that recorded their own changes merge into a list that covers both.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-cpp-tidy-passed-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TIDY_CACHE="$work/cache"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"
# shellcheck source=tidy-scratch.sh
source "$repo/scripts/tests/tidy-scratch.sh"
copy="$work/tree"
tidy_tree "$copy"
# Unchanged sources whose code a flag turns on: one that core's library gives the libraries that link it, and one in a
# header that configuring writes into the build; and one that a check .clang-tidy leaves off would find.
for name in flagged configured; do
  printf '#include <string>\n#include <utility>\n%s\nint %s(std::string s) {\n  std::string t = std::move(s);\n#if defined(PLANTED_FLAG) || CONFIGURED_VALUE == 2\n  return static_cast<int>(s.size());\n#else\n  return static_cast<int>(t.size());\n#endif\n}\n' \
    "$([[ $name == configured ]] && echo '#include "base/configured.hpp"')" "$name" >"$copy/base/$name.cpp"
done
printf '#pragma once\n#define CONFIGURED_VALUE 1\n' >"$copy/base/configured.hpp.in"
printf '#include <string>\nint by_value(std::string s) { return static_cast<int>(s.size()); }\n' >"$copy/base/by_value.cpp"
cat >>"$copy/CMakeLists.txt" <<'EOF'
target_link_libraries(scratch PRIVATE scratch_core)
configure_file(base/configured.hpp.in ${PROJECT_BINARY_DIR}/generated/base/configured.hpp)
target_include_directories(scratch PRIVATE ${PROJECT_BINARY_DIR}/generated)
EOF
cd "$copy"
git init -q
git config user.email test@example.invalid
git config user.name test
printf 'build/\n' >.gitignore
git add -A
git commit -qm clean
tidy_build "$copy"

# Nothing is recorded after a run with findings; a passing run records each unit's key once.
printf 'int planted_in_header() { return 1; }\n' >>base/lib.hpp
tidy_build "$copy"
if out=$(tidy_check "$copy" --record) || [[ -f .clang-tidy-passed ]]; then fail "recorded a run with findings: $out"; fi
git checkout -q -- base/lib.hpp
tidy_build "$copy"
units=6
if ! out=$(tidy_check "$copy" --record) || [[ $(grep -c '^[0-9a-f]*$' .clang-tidy-passed) -ne $units ]]; then
  fail "a passing run did not record the $units units' keys: $out"
fi
git add .clang-tidy-passed
git commit -qm recorded
recorded=$(git rev-parse HEAD)

# The changes, each made to the recorded commit.
moved='\nint planted_moved(std::string s) {\n  std::string t = std::move(s);\n  return static_cast<int>(s.size() + t.size());\n}\n'
change_nothing() { :; }
edit_source() { printf '%b' "$moved" >>base/lib.cpp; }
edit_header() { printf 'int planted_in_header() { return 1; }\n' >>base/lib.hpp; }
edit_test() { printf '#include <utility>\n%b' "$moved" >>base/tests/lib_test.cpp; }
add_untracked() { printf '#include <string>\n#include <utility>\n%b' "$moved" >base/fresh.cpp; }
flag_library() { printf 'target_compile_definitions(scratch_core PUBLIC PLANTED_FLAG)\n' >>core/CMakeLists.txt; }
configure_header() { sed -i 's/CONFIGURED_VALUE 1/CONFIGURED_VALUE 2/' base/configured.hpp.in; }
widen_checks() { sed -i 's/^  -\*,$/  -*,\n  performance-unnecessary-value-param,/' .clang-tidy; }
build_as_ci() { cmake -S . -B build/default -DCMAKE_CXX_FLAGS=-Werror >/dev/null; }
# the change | pass or fail | what the summary says (core's flag reaches its own unit and base's four, not
# the test batch, which links base's library alone)
rows=(
  "change_nothing|pass|0 of $units units checked"
  "edit_source|fail|1 of $units units checked"
  "edit_header|fail|2 of $units units checked"
  "edit_test|fail|1 of $units units checked"
  "add_untracked|fail|1 of $((units + 1)) units checked"
  "flag_library|fail|5 of $units units checked"
  "configure_header|fail|1 of $units units checked"
  "widen_checks|fail|$units of $units units checked"
  "build_as_ci|pass|0 of $units units checked"
)
for row in "${rows[@]}"; do
  IFS='|' read -r change expected says <<<"$row"
  git reset -q --hard "$recorded"
  git clean -qfd
  cmake -S . -B build/default -DCMAKE_CXX_FLAGS= >/dev/null
  "$change"
  tidy_build "$copy"
  if out=$(tidy_check "$copy" --changed); then got=pass; else got=fail; fi
  [[ $got == "$expected" ]] || fail "$change: expected $expected, got $got: $out"
  [[ $out == *"$says"* ]] || fail "$change: the summary does not say '$says': $out"
done

# Two branches from the recorded commit, each with an edit of its own recorded; their merge needs no unit checked.
cmake -S . -B build/default -DCMAKE_CXX_FLAGS= >/dev/null
for branch in one:base/lib.cpp two:core/part.cpp; do
  git checkout -q -b "${branch%%:*}" "$recorded"
  printf '// edited on %s\n' "${branch%%:*}" >>"${branch#*:}"
  tidy_build "$copy"
  out=$(tidy_check "$copy" --changed --record) || fail "branch ${branch%%:*}: $out"
  git commit -qam "${branch%%:*}"
done
if ! git merge -q --no-edit one >/dev/null 2>&1; then fail "the two branches' lists do not merge: $(git diff)"; fi
tidy_build "$copy"
out=$(tidy_check "$copy" --changed) || fail "the merge: $out"
[[ $out == *"0 of $units units checked"* ]] || fail "the merge of two recorded branches checked units again: $out"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-cpp-tidy --changed: all cases pass"
