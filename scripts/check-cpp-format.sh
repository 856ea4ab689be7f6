#!/usr/bin/env bash
# Checks that our C++ sources are as clang-format (.clang-format) writes them, run by `make test` as
# cpp_format_check. It covers the C++ sources and headers that git tracks in the clone's own folders (outside a
# checkout, every one below them); a file named in .clang-format-ignore is passed over, as clang-format itself
# passes it over. Each finding is named with its file, line and column.
#   scripts/check-cpp-format.sh [ROOT]            check (ROOT: default, the clone this script is in)
#   scripts/check-cpp-format.sh --list [ROOT]     print the files it covers
# To mend a finding: clang-format-19 -i FILE (or the whole tree: scripts/format-tree.sh).
set -euo pipefail
list=false
if [[ ${1:-} == --list ]]; then list=true; shift; fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd -P)
format=clang-format-19
folders=(app base bench core fuzz litedb)

cd "$root"
files() {
  local patterns=() f
  for f in "${folders[@]}"; do patterns+=("$f/*.cpp" "$f/*.hpp" "$f/*.h" "$f/*.c"); done
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "${patterns[@]}"
  else
    for f in "${folders[@]}"; do
      [[ -d $f ]] && find "$f" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0
    done
  fi
}
if $list; then files | tr '\0' '\n'; exit 0; fi

if ! command -v "$format" >/dev/null; then
  echo "check-cpp-format: $format is not installed: run scripts/install-deps.sh" >&2
  exit 2
fi
jobs=$(nproc)
((jobs > 3)) && jobs=3
# clang-format exits 0 even with --Werror when it reports; its report is the verdict. Each batch writes a file of
# its own, so that the batches' reports do not run into each other.
out=$(mktemp -d "${TMPDIR:-/tmp}/quelb-check-format-XXXXXX")
trap 'rm -rf "$out"' EXIT
files | xargs -0 -r -n 50 -P "$jobs" sh -c 'exec "$0" --dry-run --Werror --ferror-limit=3 "$@" >"$(mktemp -p "'"$out"'")" 2>&1' "$format" || true
report=$(cat "$out"/* 2>/dev/null || true)
if [[ -n $report ]]; then
  printf '%s\n' "$report"
  count=$(grep -c 'error: code should be clang-formatted' <<<"$report" || true)
  names=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error: code should be clang-formatted' <<<"$report" | cut -d: -f1 | sort -u)
  if [[ -n $names ]]; then
    echo "check-cpp-format: $(wc -l <<<"$names") file(s) not as $format writes them ($count place(s) shown):" >&2
    sed 's/^/  /' <<<"$names" >&2
    echo "mend with: $format -i FILE" >&2
  fi
  exit 1
fi
waived=0
[[ -f .clang-format-ignore ]] && waived=$(grep -cv '^\s*\(#\|$\)' .clang-format-ignore || true)
echo "check-cpp-format: $(files | tr -cd '\0' | wc -c) files covered, each as $format writes it ($waived passed over: .clang-format-ignore)"
