#!/usr/bin/env bash
# Tests that scripts/check-cpp-tidy.mjs keeps its results for every clone: a second clone of the same text at
# another path, built there, finds every unit's result the first one kept, the unity batches' too (their generated
# sources name the test sources by absolute paths); and an edit there checks again exactly the unit it reaches.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-cpp-tidy-clone-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TIDY_CACHE="$work/cache"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"
# shellcheck source=tidy-scratch.sh
source "$repo/scripts/tests/tidy-scratch.sh"
first="$work/first"
tidy_tree "$first"
# Nine more test sources: two batches.
for i in 1 2 3 4 5 6 7 8 9; do printf 'int batch_test_%s() { return %s; }\n' "$i" "$i" >"$first/base/tests/batch${i}_test.cpp"; done
# Another path, of another length, as a new clone on another machine would have.
second="$work/elsewhere/a-second-clone"
mkdir -p "$second"
cp -R "$first/." "$second/"
tidy_build "$first"
tidy_build "$second"
batches=$(find "$second/build/default" -path '*/Unity/*.cxx' | wc -l)
((batches == 2)) || fail "the scratch test program has $batches unity batches, not 2"

out=$(tidy_check "$first") || fail "the first clone: $out"
[[ $out == *"4 units checked (0 unchanged since an earlier run)"* ]] || fail "the first clone's run: $out"
out=$(tidy_check "$second") || fail "the second clone: $out"
[[ $out == *"4 units checked (4 unchanged since an earlier run)"* ]] || fail "the second clone checked units again: $out"

# An edit reaches one batch, which alone is checked again.
printf '// edited\n' >>"$second/base/tests/batch9_test.cpp"
tidy_build "$second"
out=$(tidy_check "$second") || fail "the edited clone: $out"
[[ $out == *"4 units checked (3 unchanged since an earlier run)"* ]] || fail "the edited batch was not checked again: $out"

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "check-cpp-tidy's kept results: all cases pass"
