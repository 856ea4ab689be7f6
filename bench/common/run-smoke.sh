#!/usr/bin/env bash
# Runs a benchmark's smoke run (bench/common/smoke.hpp) for ctest: with
# QUELB_BENCH_SMOKE=1, and TMPDIR a folder of its own that is removed when the
# run ends, however it ends. Fails when the benchmark fails, reports an error
# (Google Benchmark's "ERROR OCCURRED"), leaves its generated data behind,
# prints fewer lines naming a goal than its summary has, or, given its folder's
# summary-figures, lacks a figure that `make bench-compare` reads there. A
# missed goal fails nothing: the figures of small data mean nothing.
#
# Usage: run-smoke.sh [--figures <summary-figures>] <goal lines> <program> [arguments...]
set -uo pipefail
figures=
if [[ ${1-} == --figures ]]; then
  figures=$2
  shift 2
fi
goals=$1
shift
folder=$(mktemp -d "${TMPDIR:-/tmp}/quelb-bench-smoke-XXXXXX") || exit 1
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/tmp"
output=$folder/output

echo "smoke run of ${1##*/}: small data, so its figures mean nothing and a missed goal fails nothing"
# Into a file: a program the benchmark started and left behind must not hold
# the run open.
TMPDIR=$folder/tmp QUELB_BENCH_SMOKE=1 "$@" >"$output" 2>&1 </dev/null
status=$?
cat "$output"

failed=0
if ((status != 0)); then
  echo "run-smoke: the benchmark failed (exit $status)"
  failed=1
fi
if grep -q "ERROR OCCURRED" "$output"; then
  echo "run-smoke: a benchmark reported an error"
  failed=1
fi
found=$(grep -c "goal" "$output")
if ((found < goals)); then
  echo "run-smoke: the summary has $found lines naming a goal, $goals expected"
  failed=1
fi
if [[ -n $figures ]] &&
  ! node "$(dirname "$0")/../../scripts/bench-compare.mjs" --check "$figures" "${1##*/}" "$output"; then
  echo "run-smoke: the summary lacks figures that $figures names"
  failed=1
fi
# The benchmarks name their generated data quelb-bench-*; the lock folder of
# the program's parts (quelb-<uid>) is meant to stay.
left=$(find "$folder/tmp" -mindepth 1 -maxdepth 1 -name 'quelb-bench-*' -printf '%f ')
if [[ -n $left ]]; then
  echo "run-smoke: the benchmark left its generated data behind: $left"
  failed=1
fi
exit $failed
