#!/usr/bin/env bash
# Checks of the source tree itself, run by `make test`.
#   - no symbolic link may point outside the repository (a clone elsewhere would break).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
cd "$root"
status=0
while IFS= read -r -d '' link; do
  target=$(readlink -f -- "$link" || true)
  case "$target" in
    "$root"/*) ;;
    *) echo "check-tree: $link points outside the repository (${target:-dangling})" >&2; status=1 ;;
  esac
done < <(git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
           [[ -L "$f" ]] && printf '%s\0' "$f"; done)
exit $status
