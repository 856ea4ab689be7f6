# Sourced by the tests of the tree's checks: `fail` counts a failed case in
# `failures`. check_planted_rows CHECK COPY ROW... plants every row ("file|line
# written into it|pass or fail") at once, each in a file of its own (the first
# "planted" in its name numbered), runs CHECK on COPY once, and fails each row
# the check names when it should not, or does not name when it should (by
# "file:1 "). The planted files are removed afterwards.
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check_planted_rows() {
  local check=$1 copy=$2 row file line expected got out i
  shift 2
  i=0
  for row in "$@"; do
    IFS='|' read -r file line expected <<<"$row"
    file=${file/planted/planted$i}
    mkdir -p "$copy/$(dirname "$file")"
    printf '%s\n' "$line" >"$copy/$file"
    i=$((i + 1))
  done
  if out=$("$check" "$copy" 2>&1); then fail "the planted faults pass"; fi
  local before=$failures
  i=0
  for row in "$@"; do
    IFS='|' read -r file line expected <<<"$row"
    file=${file/planted/planted$i}
    if [[ $out == *"$file:1 "* ]]; then got=fail; else got=pass; fi
    [[ $got == "$expected" ]] || fail "$file with '$line': expected $expected, got $got"
    rm -f "$copy/$file"
    i=$((i + 1))
  done
  [[ $failures -eq $before ]] || echo "$out" >&2
}
