#!/usr/bin/env bash
# Checks that the front end's sources are laid out as Prettier (frontend/.prettierrc.json) writes them, run by
# `make test` as frontend_format_check. It covers every file of frontend/ that Prettier reads but those that
# frontend/.prettierignore names (what tools write, the languages' texts), and names each file that differs.
#   scripts/check-frontend-format.sh [ROOT]   (ROOT: default, the clone this script is in)
# To mend: `npx prettier --write FILE` in frontend/ (the whole front end: `npm run format`).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)
root=$(cd "${1:-$repo}" && pwd -P)
prettier="$repo/frontend/node_modules/.bin/prettier"
if [[ ! -x $prettier ]]; then
  echo "check-frontend-format: prettier is not installed: run scripts/install-deps.sh" >&2
  exit 2
fi
cd "$root/frontend"
if ! out=$("$prettier" --list-different . 2>&1); then
  if [[ -z $out ]]; then exit 0; fi
  printf '%s\n' "$out" | sed 's/^/  /'
  echo "check-frontend-format: $(wc -l <<<"$out") file(s) in frontend/ not as Prettier writes them;" \
    "mend with: npx prettier --write FILE (in frontend/)" >&2
  exit 1
fi
echo "check-frontend-format: every file covered is as Prettier writes it"
