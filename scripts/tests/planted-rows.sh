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

# The file a row plants: the first "planted" in its name numbered by the row.
planted_name() { printf '%s' "${1/planted/planted$2}"; }

# plant_rows COPY ROW... writes each row ("file|text, with printf's escapes|pass or fail") into COPY, each in a file
# of its own.
plant_rows() {
  local copy=$1 row file text expected i=0
  shift
  for row in "$@"; do
    IFS='|' read -r file text expected <<<"$row"
    file=$(planted_name "$file" "$i")
    mkdir -p "$copy/$(dirname "$file")"
    # shellcheck disable=SC2059
    printf "$text" >"$copy/$file"
    i=$((i + 1))
  done
}

# expect_named_rows OUT NAMED ROW... fails each row planted by plant_rows that the check's output OUT names when
# the row should pass, or does not name when it should fail; NAMED is a function called as NAMED OUT FILE, true when
# OUT names FILE.
expect_named_rows() {
  local out=$1 named=$2 row file text expected got i=0 before=$failures
  shift 2
  for row in "$@"; do
    IFS='|' read -r file text expected <<<"$row"
    file=$(planted_name "$file" "$i")
    if "$named" "$out" "$file"; then got=fail; else got=pass; fi
    [[ $got == "$expected" ]] || fail "$file with '$text': expected $expected, got $got"
    i=$((i + 1))
  done
  [[ $failures -eq $before ]] || echo "$out" >&2
}
