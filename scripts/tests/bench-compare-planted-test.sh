#!/usr/bin/env bash
# Tests that scripts/bench-compare.mjs catches a real slowdown: the transport
# benchmark against itself, the head's runs with a sleep of a microsecond
# planted before every message a socket sends (bench/common/planted_delay.cpp).
# Such a sleep hands the processor back and waits for a wake-up, tens of
# microseconds at the least and more on a busy machine, so the planted runs
# fall far behind whatever the load: the comparison must fail and name the
# calls in flight as worse. The benchmark runs on its small data.
#
# Usage: bench-compare-planted-test.sh <bench_transport> <planted delay library>
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
program=$1
delay=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-bench-compare-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Two builds as the tool sees them: the same program, the head's slowed down.
for side in base head; do
  mkdir -p "$work/$side/bench/transport"
done
printf '#!/bin/sh\nexec %q "$@"\n' "$program" >"$work/base/bench/transport/bench_transport"
printf '#!/bin/sh\nLD_PRELOAD=%q exec %q "$@"\n' "$delay" "$program" >"$work/head/bench/transport/bench_transport"
chmod +x "$work"/*/bench/transport/bench_transport

QUELB_BENCH_SMOKE=1 node "$repo/scripts/bench-compare.mjs" --base-build "$work/base" --head-build "$work/head" \
  --only bench_transport --rounds 1 --logs "$work/logs" >"$work/out" 2>&1
status=$?
cat "$work/out"

[[ $status == 1 ]] || fail "the comparison ended with $status, not 1 (a figure worse)"
for figure in "util_get_version, 64 in flight" "environment_theme, 64 in flight"; do
  grep -F "$figure" "$work/out" | grep -q "WORSE by" || fail "\"$figure\" is not marked worse"
done
grep -q "figure(s) worse than the base by more than 10 %" "$work/out" || fail "no closing verdict"

if ((failures > 0)); then exit 1; fi
echo "bench-compare-planted-test: the planted slowdown was caught"
