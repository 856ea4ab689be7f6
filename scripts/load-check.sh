#!/usr/bin/env bash
# Runs the whole test suite (`ctest --preset default`, browser tests included) again and again with every core busy,
# to find the tests that pass on a quiet machine only. Needs a built tree (`make build` first) and stress-ng
# (scripts/install-deps.sh installs it).
#
#   scripts/load-check.sh [--runs N] [--cpus LIST] [--repeat-failed] [-- CTEST_ARGS...]
#
#   --runs N          how many runs (default 10)
#   --cpus LIST       keeps ctest and the load on these cores (`taskset -c LIST`), as on a smaller machine:
#                     `--cpus 0,1` is a machine of two cores
#   --repeat-failed   runs only the tests that failed in the last call that ran the whole suite
#   CTEST_ARGS        go to ctest as they are, e.g. `-- -R Program`
#
# Beside each run one stress-ng worker per core keeps the cores busy, and ctest runs twice as many tests at a time as
# there are cores. Each run's output goes to build/default/load-check/run-N.log (follow it with tail -f); at the end
# the script prints each run (its start, the load averages at its start and the highest seen during it, its failures)
# and each failing test with the number of runs it failed in. A browser or front-end unit test that fails is named
# with its file. The exit status is 1 when any run failed. The load stops with the script, on Ctrl-C as well.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
out="$build/load-check"
runs=10
cpus=""
repeat_failed=false
ctest_args=()

usage() { sed -n "2,/^set -euo/p" "$0" | sed "\$d; s/^# \\{0,1\\}//" >&2; exit "${1:-2}"; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --cpus) [[ $# -ge 2 && -n "$2" ]] || usage; cpus=$2; shift 2 ;;
    --repeat-failed) repeat_failed=true; shift ;;
    --) shift; ctest_args+=("$@"); break ;;
    -h|--help) usage 0 ;;
    *) echo "load-check.sh: unknown option $1" >&2; usage ;;
  esac
done

fail() { echo "load-check.sh: $*" >&2; exit 2; }
[[ -f "$build/CTestTestfile.cmake" ]] || fail "no built tree in $build: run make build first"
command -v stress-ng >/dev/null || fail "stress-ng is missing: run scripts/install-deps.sh"

pin=()
if [[ -n "$cpus" ]]; then
  cores=$(taskset -c "$cpus" nproc) || fail "--cpus $cpus is no list of this machine's cores"
  pin=(taskset -c "$cpus")
else
  cores=$(nproc)
fi
jobs=$((2 * cores))

mkdir -p "$out"
failed_list="$out/failed-tests"
if $repeat_failed; then
  [[ -s "$failed_list" ]] || fail "no failures recorded in $failed_list to repeat"
  # Test names hold dots, slashes and brackets: each is matched literally and whole.
  pattern=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' "$failed_list" | paste -sd'|')
  ctest_args+=(-R "^($pattern)\$")
fi

load_pid=""
sampler_pid=""
ctest_pid=""
# A process and all it started, the process first.
tree_of() {
  echo "$1"
  local child
  for child in $(pgrep -P "$1"); do tree_of "$child"; done
}
stop_background() {
  # A stopped ctest leaves the browser tests' runner behind unless it is stopped too.
  if [[ -n "$ctest_pid" ]]; then
    for pid in $(tree_of "$ctest_pid"); do kill -TERM "$pid" 2>/dev/null || true; done
    wait "$ctest_pid" 2>/dev/null || true
  fi
  for pid in $sampler_pid $load_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ctest_pid=""
  sampler_pid=""
  load_pid=""
}
trap stop_background EXIT
trap 'stop_background; exit 130' INT
trap 'stop_background; exit 143' TERM

# The failing tests of one run's log: ctest's names, and for the browser and front-end unit tests the failing test
# inside them, each on a line of its own.
failures_of() {
  local log=$1
  # ctest's line for each test as it ends, which a stopped run has too: "3/9 Test #7: Name ....***Failed  1.2 sec".
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*.*\*\*\*.*$/\1/p' "$log"
  # node:test's spec reporter repeats each failure after "failing tests:", as "test at <file>:<line>:<col>" and the
  # test's name after a cross. A suite stopped by its time-out never gets there: then each test and suite marked
  # with a cross as it ended is named, without its file.
  awk '/^[[:space:]]*\xe2\x9c\x96 .* \([0-9.]+m?s\)$/ && !summary {
         name = $0; sub(/^[[:space:]]*\xe2\x9c\x96 /, "", name); sub(/ \([0-9.]+m?s\)$/, "", name)
         crossed[++n] = name }
       /failing tests:/ { summary = 1; next }
       summary && /^test at / { file = $3; sub(/:[0-9]+:[0-9]+$/, "", file); sub(/.*\/frontend\//, "", file); next }
       summary && file != "" && /^[[:space:]]*\xe2\x9c\x96 / {
         name = $0; sub(/^[[:space:]]*\xe2\x9c\x96 /, "", name); sub(/ \([0-9.]+m?s\)$/, "", name)
         print "frontend_e2e: " file ": " name; file = "" }
       END { if (!summary) for (i = 1; i <= n; i++) print "frontend_e2e: " crossed[i] }' "$log"
  # vitest marks a file with failures "❯ <file> (… failed)" and each failing test in it with a cross.
  sed 's/\x1b\[[0-9;]*m//g' "$log" | awk '
    /^ *\xe2\x9d\xaf tests\/.* failed\)/ { file = $2; next }
    /^ *\xe2\x9c\x93 tests\// { file = ""; next }
    file != "" && /^ +\xc3\x97 / {
      name = $0; sub(/^ +\xc3\x97 /, "", name); sub(/ [0-9]+ms$/, "", name); print "frontend_unit: " file ": " name }' |
    sort -u
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

declare -A failed_count=()
results=()
any_failed=false
peak_all=0
for ((run = 1; run <= runs; run++)); do
  log="$out/run-$run.log"
  peak_file="$out/peak"
  started=$(date -u '+%Y-%m-%d %H:%M:%S')
  load_start=$(loadavg)
  if [[ -n "$cpus" ]]; then
    stress-ng --quiet --cpu "$cores" --taskset "$cpus" &
  else
    stress-ng --quiet --cpu "$cores" &
  fi
  load_pid=$!
  # The highest one-minute load average during the run.
  echo 0 > "$peak_file"
  (
    peak=0
    while :; do
      now=$(cut -d' ' -f1 /proc/loadavg)
      if awk -v a="$now" -v b="$peak" 'BEGIN { exit !(a > b) }'; then peak=$now; echo "$peak" > "$peak_file"; fi
      sleep 5
    done
  ) &
  sampler_pid=$!

  echo "load-check: run $run of $runs at $started UTC, load $load_start, ctest -j $jobs${cpus:+ on cores $cpus}"
  status=0
  # In the background, so that a stop signal reaches the script at once.
  (cd "$root" && exec "${pin[@]}" ctest --preset default -j "$jobs" "${ctest_args[@]}") >"$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid" || status=$?
  ctest_pid=""
  stop_background
  peak=$(cat "$peak_file")
  awk -v a="$peak" -v b="$peak_all" 'BEGIN { exit !(a > b) }' && peak_all=$peak

  mapfile -t failures < <(failures_of "$log")
  if [[ $status -ne 0 && ${#failures[@]} -eq 0 ]]; then failures=("ctest ended with status $status (see $log)"); fi
  [[ ${#failures[@]} -gt 0 ]] && any_failed=true
  declare -A seen=()
  for f in "${failures[@]}"; do
    [[ -n "${seen[$f]:-}" ]] && continue
    seen[$f]=1
    failed_count[$f]=$((${failed_count[$f]:-0} + 1))
  done
  unset seen
  summary_line="$(tail -n 1 < <(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "no ctest summary"))"
  results+=("$run | $started | $load_start | $peak | ${#failures[@]} | $summary_line")
  if [[ ${#failures[@]} -gt 0 ]]; then printf '  failed: %s\n' "${failures[@]}"; else echo "  $summary_line"; fi
done

# The whole suite's failing ctest tests, for a later --repeat-failed.
if ! $repeat_failed && [[ ${#ctest_args[@]} -eq 0 ]]; then
  : > "$failed_list"
  for f in "${!failed_count[@]}"; do
    [[ "$f" == frontend_e2e:* ]] && f=frontend_e2e
    [[ "$f" == frontend_unit:* ]] && f=frontend_unit
    [[ "$f" == "ctest ended"* ]] && continue
    echo "$f" >> "$failed_list"
  done
  sort -u -o "$failed_list" "$failed_list"
fi

echo
echo "load-check: $runs run(s), ctest -j $jobs${cpus:+ on cores $cpus}, one stress-ng worker per core;" \
  "highest one-minute load average seen $peak_all"
echo "run | start (UTC) | load at start | highest load | failures | ctest"
printf '%s\n' "${results[@]}"
if [[ ${#failed_count[@]} -eq 0 ]]; then
  echo "no test failed"
else
  echo "failing tests (runs failed in, of $runs):"
  for f in "${!failed_count[@]}"; do printf '%4d  %s\n' "${failed_count[$f]}" "$f"; done | sort -rn
fi
$any_failed && exit 1
exit 0
