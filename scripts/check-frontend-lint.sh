#!/usr/bin/env bash
# Runs ESLint (frontend/eslint.config.js: typescript-eslint's type-aware rules and React's rules of hooks) over the
# front end and its browser tests, run by `make test` as frontend_lint; no warning is allowed. The generated command
# client must exist (any build of the default preset writes it).
#   scripts/check-frontend-lint.sh [ROOT] [FILE...]   (ROOT: default, the clone this script is in; FILEs relative
#                                                     to ROOT/frontend, default all)
# To mend: the finding's rule is named beside it; `npx eslint --fix FILE` in frontend/ mends what it can.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)
root=$(cd "${1:-$repo}" && pwd -P)
shift || true
eslint="$repo/frontend/node_modules/.bin/eslint"
if [[ ! -x $eslint ]]; then
  echo "check-frontend-lint: eslint is not installed: run scripts/install-deps.sh" >&2
  exit 2
fi
cd "$root/frontend"
if (($# == 0)); then set -- .; fi
"$eslint" --max-warnings 0 "$@"
echo "check-frontend-lint: no finding"
