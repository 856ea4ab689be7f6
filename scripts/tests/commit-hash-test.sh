#!/usr/bin/env bash
# Tests cmake/commit_hash.cmake, which the build runs each time: it writes the
# commit of the sources' own checkout, writes the file anew only when that
# commit changed (so nothing else is compiled again), and writes zeros for
# sources that are no checkout of their own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-commit-hash-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

zeros=0000000000000000000000000000000000000000
template="$repo/app/commit_hash.cpp.in"
out="$work/commit_hash.cpp"
cmake=$(command -v cmake)
write() { "$cmake" -DSOURCE_DIR="$1" -DTEMPLATE="$template" -DOUTPUT="$out" -P "$repo/cmake/commit_hash.cmake"; }
written() { grep -o '"[0-9a-f]*"' "$out" | tr -d '"'; }
git_in() { git -C "$1" -c user.name=t -c user.email=t@example.invalid -c commit.gpgsign=false "${@:2}"; }

checkout="$work/checkout"
mkdir -p "$checkout/inner"
git_in "$checkout" init -q
echo one >"$checkout/file"
git_in "$checkout" add file
git_in "$checkout" commit -q -m one

# sources | what is written
for row in "checkout|$(git -C "$checkout" rev-parse HEAD)" "checkout/inner|$zeros" "tarball|$zeros"; do
  IFS='|' read -r sources expected <<<"$row"
  mkdir -p "$work/$sources"
  write "$work/$sources"
  [[ $(written) == "$expected" ]] || fail "$sources: wrote $(written), not $expected"
done

# The same commit again leaves the file as it was, old as it is.
write "$checkout"
touch -d 2000-01-01 "$out"
write "$checkout"
[[ $(stat -c %Y "$out") == $(date -d 2000-01-01 +%s) ]] || fail "the same commit wrote the file again"

# A new commit is written, without anything else being run first.
echo two >>"$checkout/file"
git_in "$checkout" commit -q -am two
write "$checkout"
[[ $(written) == $(git -C "$checkout" rev-parse HEAD) ]] || fail "a new commit: wrote $(written)"
[[ $(stat -c %Y "$out") != $(date -d 2000-01-01 +%s) ]] || fail "a new commit left the file as it was"

# No git to run.
PATH=/nonexistent write "$checkout"
[[ $(written) == "$zeros" ]] || fail "without git: wrote $(written)"

if ((failures > 0)); then exit 1; fi
echo "commit-hash-test: all cases pass"
